#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(true);
  std::vector<std::string> args(argv + 1, argv + argc);
  ostrel::Env env{std::cin, std::cout, std::cerr};
  return ostrel::Main(args, env);
}
