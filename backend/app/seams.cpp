/*
 * Builds a login workflow that touches neither store nor network and fails every attempt.
 */
#include "backend/app/seams.h"

namespace qd::app {
namespace {

class NoLogin final : public LoginWorkflow {
 public:
  LoginOutcome LoginProcess(database::StoreHandle&, services::Connectivity&, const std::string&,
                            const std::string&) override {
    // status stays 0, the failure value, and session stays empty.
    LoginOutcome out;
    out.message = kLoginNotBuilt;
    out.err = Error(kLoginNotBuilt);
    return out;
  }
};

}  // namespace

std::shared_ptr<LoginWorkflow> UnbuiltLoginWorkflow() { return std::make_shared<NoLogin>(); }

}  // namespace qd::app
