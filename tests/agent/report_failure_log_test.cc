// A failure report that fails on its way leaves no agent token in the
// service's log, nor in the diagnostics bundle made from that log.
#include <gtest/gtest.h>

#include "agent/agent_fixture.h"
#include "agent/delivery_policy.h"
#include "config/config.h"
#include "http/client.h"
#include "logs/diagnostics.h"
#include "logs/writer.h"
#include "zip/read_zip.h"

namespace agent {
namespace {

// The platform's own transport, but failure reports go to an address
// nobody answers, so they fail as a dead connection fails.
class ReportsGoNowhere : public http::Client {
 public:
  base::Result<http::Response> Do(const http::Request& req, const http::Options& opts) override {
    if (req.url.find("/jobs/failed") == std::string::npos) return real_->Do(req, opts);
    http::Request dead = req;
    dead.url = "http://127.0.0.1:1" + req.url.substr(req.url.find("/v1/"));
    return real_->Do(dead, opts);
  }

 private:
  std::shared_ptr<http::Client> real_ = http::NewClient();
};

class ReportFailure : public agenttest::Agent {};

TEST_F(ReportFailure, LeavesNoAgentTokenInTheLogOrTheBundle) {
  const std::string token = "agt_f465e906ce22b22d";
  fake_.AddAgent(token, "sekret");
  cred_->Token = token;
  r_.backend->SetHTTP(std::make_shared<ReportsGoNowhere>());
  const std::string key = agenttest::keyOf("report");
  converted(key, "DG1", "<VehicleDamageEstimateAddRq/>");
  fake_.Script("POST /v1/ingest/bms", fakebackend::Reply{.status = 422, .body = R"({"code":"shop_mismatch"})"});

  EXPECT_FALSE(deliverDoc(r_, key, "DG1.xml", "DG1", "<VehicleDamageEstimateAddRq/>"));
  std::string said = err_.str();
  ASSERT_NE(said.find("could not report DG1: Post \""), std::string::npos) << said;
  EXPECT_NE(said.find("/v1/agents/xxxxx/jobs/failed"), std::string::npos) << said;
  EXPECT_EQ(said.find(token), std::string::npos) << said;

  // What the service prints is its log; the bundle carries the log.
  config::Config cfg;
  cfg.AgentToken = cfg.AgentID = token;
  cfg.BackendURL = "https://user:p4ssw0rd@backend.example/?key=SECRETQ";
  ASSERT_TRUE(config::Save(cfg, configDir()));
  auto log = logs::OpenNamed(config::ServiceDir(configDir()), "ostrel.log");
  ASSERT_TRUE(log) << log.error().Message();
  ASSERT_TRUE((*log)->Write(said));
  auto z = logs::Bundle(configDir(), (*log)->Path(), "test");
  ASSERT_TRUE(z) << z.error().Message();
  bool sawLog = false;
  for (const auto& e : zip::testing::readZip(*z)) {
    sawLog = sawLog || e.name == "ostrel.log";
    for (const std::string secret : {token, std::string("p4ssw0rd"), std::string("SECRETQ")})
      EXPECT_EQ(e.content.find(secret), std::string::npos) << e.name << ":\n" << e.content;
  }
  EXPECT_TRUE(sawLog);
}

}  // namespace
}  // namespace agent
