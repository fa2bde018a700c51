#version 450
// Writes the first four of the colour attachments, location l in (l / 4, 1 - l / 4, 0.5, 1).

layout(location = 0) out vec4 colour[4];

void main()
{
   for (int l = 0; l < 4; l++)
      colour[l] = vec4(float(l) / 4.0, 1.0 - float(l) / 4.0, 0.5, 1.0);
}
