#version 450
// One private array of 6,553,605 floats assigned to another whole.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { float result; int index; };

float first[6553605];
float second[6553605];

void main()
{
   first[index] = 3.0;
   second = first;
   result = second[index + 1];
}
