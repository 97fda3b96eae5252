// The sign-in routes: the checklist, signing in and disconnecting.
#include "base/json_writer.h"
#include "web/body.h"
#include "web/server.h"

namespace web {

namespace {

// SignIn is bounded by this limit, taken from the request's own context.
constexpr auto kSignInLimit = std::chrono::seconds(60);
constexpr std::string_view kNoSetup = "setup unavailable";

void writeView(Response& res, const SetupView& v) {
  base::JsonWriter w;
  w.Value(v);
  writeJSON(res, w.str());
}

}  // namespace

void Server::handleSetup(const Request& req, Response& res) {
  // Without a setup every route here answers 404 with kNoSetup.
  if (!setup_) return writeError(res, 404, kNoSetup);
  // Reload runs before View, so the checklist is built from freshly loaded setup.
  setup_->Reload();
  writeView(res, setup_->View());
}

void Server::handleSignIn(const Request& req, Response& res) {
  if (!setup_) return writeError(res, 404, kNoSetup);
  auto body = signInBody(req);
  if (!body) return writeError(res, 400, kUnreadableRequest);
  const auto& [email, password, backend] = *body;

  auto [ctx, cancel] = base::WithTimeout(req.ctx, clock_, kSignInLimit);
  base::Outcome st = setup_->SignIn(ctx, email, password, backend);
  // Called right after SignIn returns, on success and failure alike, to release the timeout.
  cancel();
  // A failed sign-in answers 502 with the message under "error", written directly rather than
  // through writeError.
  if (!st) {
    base::JsonWriter w;
    w.BeginObject().Field("error", st.error().Message()).EndObject();
    return writeJSON(res, w.str(), 502);
  }
  // A folder already chosen is watched (or shown) at once.
  if (std::string dir = setup_->WatchDir(); !dir.empty()) (void)Start(dir);
  // Start's result is ignored: the reply is the setup view whether or not watching began.
  writeView(res, setup_->View());
}

void Server::handleDisconnect(const Request& req, Response& res) {
  if (!setup_) return writeError(res, 404, kNoSetup);
  // A failed disconnect answers 500; otherwise the view after disconnecting is returned.
  if (auto st = setup_->Disconnect(); !st) return writeError(res, 500, st.error().Message());
  writeView(res, setup_->View());
}

}  // namespace web
