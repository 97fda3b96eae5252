#include <iostream>

#include "bms/schema_order.h"
#include "cli.h"
#include "platform/console.h"
#include "platform/local_zone.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(true);
  platform::UseLocalZone();
  // The service keeps working whatever becomes of its console: a print to
  // a reader that has gone loses only the echo, and the log goes on.
  platform::IgnoreBrokenPipes();
  platform::UseUtf8Console();
  // A damaged embedded schema order must stop the program here, not at
  // the first estimate it converts hours later.
  bms::embeddedSchemaOrder();
  std::vector<std::string> args(argv + 1, argv + argc);
  ostrel::Env env{std::cin, std::cout, std::cerr};
  return ostrel::Main(args, env);
}
