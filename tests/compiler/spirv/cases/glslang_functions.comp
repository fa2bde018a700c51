// valid: yes
// target: vulkan1.2
// args: --stage comp
// expect: accept
#version 450
layout(local_size_x = 1) in;
int loops_and_switch(int x) {
  int s = 0;
  for (int i = 0; i < x; i++) {
    if ((i & 1) == 0) continue;
    if (i > 11) break;
    switch (i) {
    case 1: s += 3;
    case 3: s += 5; break;
    case 5: s -= 1; break;
    default: s *= 2;
    }
  }
  return s;
}
int early_returns(int x) {
  int acc = 1;
  while (true) {
    if (acc > 40) return acc + x;
    do { acc += x + 1; if (acc % 3 == 0) return -acc; } while (acc < 10);
    if (x == 7) break;
  }
  return acc;
}
int continue_depth(int x) {
  int s = 0;
  for (int i = 0; i < 8; i++) {
    switch ((x + i) & 3) {
    case 0:
      if (i == 5) break;
      switch ((x ^ i) & 1) {
      case 0:
        if (i == 2) break;
        switch (i & 1) {
        case 0:
          if (x == 3) break;
          if ((x & 4) != 0) continue;
          s += 100;
          break;
        default: s += 7;
        }
        if ((x & 8) != 0) continue;
        s += 10;
        break;
      default: s += 1;
      }
      s += 1000;
      break;
    default: s -= 1;
    }
    s += 3;
  }
  return s;
}
void main() { int k = loops_and_switch(1) + early_returns(2) + continue_depth(3); }
