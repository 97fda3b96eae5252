// A service for the service manager test: `winsvc_probe NAME MARKS` runs
// as the service NAME and notes in the file MARKS what its work does. The
// work stands for a delivery in flight: asked to stop, it finishes the
// step it is in (two seconds) before it returns, as the agent's pass does.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "winsvc/winsvc.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string marks = argv[2];
  auto note = [&](const std::string& line) { std::ofstream(marks, std::ios::app) << line << "\n"; };
  base::Outcome st = winsvc::Run(argv[1], [&](base::Context ctx) -> base::Outcome {
    note("running");
    ctx.WaitDone();
    note("stopping");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    note("drained");
    return {};
  });
  note(st ? "run: ok" : "run: " + st.error().Message());
  return 0;
}
