"""What the extractors of the design documents share: comparing a data file's rows with a fresh
extraction and telling the first difference."""


def compare(data_rows, document_rows, what):
    """0 and a summary when the two lists agree; else 1 after printing the first difference."""
    if data_rows == document_rows:
        print("%d %s agree with the documents" % (len(document_rows), what))
        return 0
    for a, b in zip(data_rows, document_rows):
        if a != b:
            print("data:     " + a + "\ndocument: " + b)
            break
    print("extraction differs (%d data rows, %d document rows)" % (len(data_rows), len(document_rows)))
    return 1
