// The login seam filled by the login workflow of the controllers.
#include "backend/app/seams.h"
#include "backend/controllers/login.h"

namespace qd::app {
namespace {

// Adapts the controllers' login to the app's seam. Both sides have a type called LoginOutcome, so
// the result is carried over field by field.
class ControllersLogin final : public LoginWorkflow {
 public:
  LoginOutcome LoginProcess(database::StoreHandle& store, services::Connectivity& net,
                            const std::string& user_name, const std::string& password) override {
    controllers::LoginOutcome done = controllers::LoginProcess(store, net, user_name, password);
    LoginOutcome out;
    out.status = done.Status;
    // Without Data, `session` keeps its default value, while status, message and error still reach
    // the caller.
    if (done.Data) out.session = std::move(*done.Data);
    out.message = std::move(done.Message);
    out.err = std::move(done.Err);
    return out;
  }
};

}  // namespace

std::shared_ptr<LoginWorkflow> ControllersLoginWorkflow() { return std::make_shared<ControllersLogin>(); }

}  // namespace qd::app
