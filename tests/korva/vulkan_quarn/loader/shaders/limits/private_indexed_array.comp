#version 450
// A private array of 1,955,359,967 floats indexed at run time, which would need 7.8 GB of
// scratch memory per invocation.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { float result; int index; };

float huge[1955359967];

void main()
{
   huge[index] = 3.0;
   huge[index + 1] = 4.0;
   result = huge[index ^ 1];
}
