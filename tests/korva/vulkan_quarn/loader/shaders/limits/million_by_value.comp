#version 450
// A private array of a million floats handed to a function by value: the call copies the
// whole array.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { float result; int index; };

float values[1000000];

float element(float a[1000000], int i)
{
   return a[i];
}

void main()
{
   values[index] = 2.0;
   result = element(values, index);
}
