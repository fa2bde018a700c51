#version 450
#extension GL_EXT_scalar_block_layout : require
// Matrices of every shape in a buffer block of the layout the build names (std140, std430 or
// scalar), column-major and row-major, alone, in arrays and in arrays of arrays, inside a
// structure. Element 0 of each array of structures is the source; the kernel copies it whole into
// element 1, column by column into element 2 and component by component into element 3, and
// writes every component it reads, column by column and row by row, to `seen`.
layout(local_size_x = 1) in;

struct Mats {
   float f;
   mat2 m2;
   vec3 v3;
   mat3 m3;
   mat4 m4;
   float g;
   mat2x3 m23;
   mat3x2 m32;
   mat2x4 m24;
   mat4x2 m42;
   mat3x4 m34;
   mat4x3 m43;
   mat3 arr[2];
   mat2x3 aa[2][2];
};

layout(LAYOUT, set = 0, binding = 0) buffer Data {
   layout(column_major) Mats col[4];
   layout(row_major) Mats row[4];
   float seen[];
} data;

uint k = 0u;

#define COPY(S, M, C, R)                                \
   S[1].M = S[0].M;                                     \
   for (int c = 0; c < C; c++)                          \
      S[2].M[c] = S[0].M[c];                            \
   for (int c = 0; c < C; c++)                          \
      for (int r = 0; r < R; r++) {                     \
         S[3].M[c][r] = S[0].M[c][r];                   \
         data.seen[k++] = S[0].M[c][r];                 \
      }

#define COPY_ALL(S)                                     \
   COPY(S, m2, 2, 2)                                    \
   COPY(S, m3, 3, 3)                                    \
   COPY(S, m4, 4, 4)                                    \
   COPY(S, m23, 2, 3)                                   \
   COPY(S, m32, 3, 2)                                   \
   COPY(S, m24, 2, 4)                                   \
   COPY(S, m42, 4, 2)                                   \
   COPY(S, m34, 3, 4)                                   \
   COPY(S, m43, 4, 3)                                   \
   for (int i = 0; i < 2; i++) {                        \
      COPY(S, arr[i], 3, 3)                             \
   }                                                    \
   for (int i = 0; i < 2; i++)                          \
      for (int j = 0; j < 2; j++) {                     \
         COPY(S, aa[i][j], 2, 3)                        \
      }

void main()
{
   COPY_ALL(data.col)
   COPY_ALL(data.row)
}
