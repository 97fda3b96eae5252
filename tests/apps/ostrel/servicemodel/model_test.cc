// The real service, the `ostrel run` program against the fake backend on
// loopback, driven through random sequences of what a shop's surroundings
// do (model.h): exports, supplements in quick succession, sets deleted
// while they are being delivered, the export folder gone and back, backend
// faults of every class (its own refusals, and for a while what stands in
// front of it: maintenance pages, proxies, portals, load balancers, CDNs,
// receipts cut short), the backend's clock stepped away from the PC's,
// restarts, kills, a second sign-in, and the service dir's disk full (a
// small tmpfs in a mount namespace of the test's own, where it runs as
// root; left out elsewhere). After every step, and once more
// when a run left alone has settled, it checks what must always hold:
//
// - every request the service signed passes the backend's own check (a
//   clock step, and a start while the clocks are apart, may cost a few
//   stale-time refusals, which the service must get over);
// - the backend never takes an older export of an estimate after a newer
//   one, and at the end its last accepted copy of every estimate is the
//   newest export the service could have seen (still in the folder, or read
//   before it left): nothing lost;
// - nothing is sent twice but what the backend said it holds: a document
//   the backend took is uploaded again only when its receipt could not
//   reach the service (a kill or restart since, a receipt cut short);
// - every export the backend took has its entry in the journal on disk,
//   whenever it is looked at (a full disk included), so that no kill can
//   leave the backend holding an estimate the journal does not know; once
//   settled, that entry says "shipped", or "superseded" for an export a
//   later one replaced;
// - the journal says "shipped" only of what reached the backend, names no
//   content that no export had, holds nothing for review (no step needs a
//   person), supersedes only what a later export replaced, and at the end
//   has every newest export shipped and nothing waiting; the spool is
//   empty, and the heartbeat says the same: this process, this folder,
//   nothing waiting, nobody needs to sign in.
//
// The service's own clock cannot be stepped from outside it; the backend's
// clock is stepped instead, which moves the offset the service signs with
// as a step of the PC's clock would.
//
// OSTREL_MODEL_SEEDS (comma separated) and OSTREL_MODEL_STEPS run other
// seeds and longer sequences; the default suite runs the fixed seeds and
// the found cases, kept as step lists, of model.h. Every step of a run is
// printed when it fails, with all that was drawn for it, so the list can be
// read, shortened and run again: OSTREL_MODEL_REPLAY names a file holding
// it, which then runs in place of the found cases.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "apps/ostrel/servicemodel/model.h"
#include "auth/credential.h"
#include "fakebackend/agent_program.h"

namespace servicemodel {
namespace {

// The service as a process of this machine, started as the service manager
// starts it, its output in a log.
class LinuxHost : public Host {
 public:
  explicit LinuxHost(std::string root) : root_(std::move(root)) {}

  ~LinuxHost() override {
    if (!small_.empty()) ::umount2(small_.c_str(), MNT_DETACH);
  }

  bool Prepare(fakebackend::FakeBackend& fake) override {
    std::ofstream(root_ + "/password") << kPassword << "\n";
    if (!fakebackend::PrepareSignedIn(fake, root_, ConfigDir(), ExportDir())) return false;
    mountSmallDisk();
    return true;
  }

  // A disk filled to the last byte: a file as large as the small file
  // system will take.
  bool FillDisk() override {
    if (small_.empty()) return false;
    const std::string filler = small_ + "/filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    static const std::string chunk(64 << 10, '\0');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    for (size_t n = 4096; n > 0; n /= 2)  // the last few bytes too
      while (::write(fd, chunk.data(), n) > 0) {
      }
    ::close(fd);
    return true;
  }
  void FreeDisk() override {
    if (!small_.empty()) ::unlink((small_ + "/filler").c_str());
  }
  std::string ConfigDir() const override { return root_ + "/config"; }
  std::string ExportDir() const override { return root_ + "/export"; }

  void Start() override {
    pid_ = fakebackend::StartLogged(OSTREL_PROGRAM,
                                    {OSTREL_PROGRAM, "run", "-config-dir", ConfigDir(), "-interval", "150ms", "-quiet",
                                     "50ms", "-html=false", ExportDir()},
                                    root_ + "/run.log");
    ASSERT_NE(pid_, 0) << "the service did not start";
  }
  void Stop() override { end(SIGTERM); }
  void Kill() override { end(SIGKILL); }
  bool Running() const override { return pid_ != 0; }
  std::optional<int64_t> Pid() const override { return pid_; }

  bool SignIn(std::string* out) override {
    std::vector<std::string> args = {OSTREL_PROGRAM, "login", "-config-dir", ConfigDir(), "-watch-dir", ExportDir(),
                                     "-email", kEmail, "-password-stdin", "-force"};
    const std::string log = root_ + "/login.log", password = root_ + "/password";
    pid_t pid = fakebackend::spawnWith(OSTREL_PROGRAM, args, false, [&](posix_spawn_file_actions_t* io) {
      posix_spawn_file_actions_addopen(io, 0, password.c_str(), O_RDONLY, 0);
      posix_spawn_file_actions_addopen(io, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_adddup2(io, 1, 2);
    });
    if (pid == 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    *out = storetest::ReadAll(log);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string Log() const override { return storetest::ReadAll(root_ + "/run.log"); }

 private:
  void end(int sig) {
    if (!pid_) return;
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  // The service dir on a small file system of its own, where this
  // process may make one (root): a tmpfs mounted in a mount namespace of
  // this thread's own, which the service inherits and which ends with the
  // test, so nothing is left mounted on the machine whatever happens.
  void mountSmallDisk() {
    const std::string dir = config::ServiceDir(ConfigDir());
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    if (::mount("ostrel-model", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0755") != 0) return;
    small_ = dir;
  }

  std::string root_;
  pid_t pid_ = 0;
  std::string small_;  // the small file system's mount point, when there is one
};

// One run of the model, a seed's random steps or a list of steps, with
// every step listed when something broke.
void runModel(const std::string& what, unsigned seed, const std::vector<std::string>& list) {
  auth::SetServerOffset(base::Duration(0));
  storetest::TempDir tmp;
  LinuxHost host(tmp.path());
  Model m(seed, host, tmp / "scratch");
  ASSERT_TRUE(m.ok());
  if (list.empty())
    m.Run(steps());
  else
    m.Replay(list);
  std::cout << "service model: " << what << ", " << m.StepsRun() << " steps\n";
  std::cout << m.StepList();
  if (::testing::Test::HasFailure())
    ADD_FAILURE() << what << " broke something; its steps are listed above; the service's output, last part:\n"
                  << m.Log();
}

class ServiceModel : public ::testing::TestWithParam<unsigned> {};

TEST_P(ServiceModel, RandomSurroundingsKeepEveryEstimateTrue) {
  runModel("seed " + std::to_string(GetParam()), GetParam(), {});
}

INSTANTIATE_TEST_SUITE_P(Seeds, ServiceModel, ::testing::ValuesIn(seeds()));

class FoundCase : public ::testing::TestWithParam<Case> {};

TEST_P(FoundCase, StaysMended) { runModel("case " + GetParam().name, 0, GetParam().steps); }

INSTANTIATE_TEST_SUITE_P(Cases, FoundCase, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace servicemodel
