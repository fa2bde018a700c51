#version 450
// A function-local struct holding an array of 1,955,359,967 floats, named at constant indices.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { float result; int index; };

struct Huge { float y[1955359967]; };

void main()
{
   Huge s;
   s.y[4] = 2.0;
   s.y[1955359966] = result;
   result = s.y[4] + s.y[1955359966];
}
