/*
 * Gives the page methods their store and hands the work that follows a write to the context's
 * runner. A reprint takes the same path as any other follow-up, once each job's completion
 * callback has been wrapped.
 */
#include "backend/app/app_context.h"

#include "backend/config/app_config.h"

namespace qd::app {

Result<std::shared_ptr<database::Pool>> OpenStore(AppContext& ctx) {
  if (std::shared_ptr<database::Pool> db = ctx.store->Current()) return db;
  return Error(kStoreNotOpen);
}

Result<std::shared_ptr<database::Pool>> OpenStoreOnDemand(AppContext& ctx) {
  return ctx.store->OpenOnDemand(config::DBconfigInstance.Get().DbPath);
}

std::shared_ptr<controllers::FollowUpRunner> NewFollowUpRunner(std::shared_ptr<EventBus> events,
                                                               std::shared_ptr<rawprint::Spooler> spooler) {
  // The callback owns a share of the bus, so the runner can emit for as long as it lives, whatever
  // becomes of the caller's pointer.
  return std::make_shared<controllers::FollowUpRunner>(
      "the counter and the LAN server", controllers::FollowUpRunner::Options{.Spooler = std::move(spooler)},
      [events = std::move(events)](const std::string& event, const Value& payload) { events->Emit(event, payload); });
}

void RunAfterCommit(AppContext& ctx, controllers::AfterCommit after, std::shared_ptr<database::Pool> store) {
  ctx.followUps->Post(std::move(after), std::move(store));
}

void RunReprint(AppContext& ctx, controllers::AfterCommit after, std::shared_ptr<database::Pool> store) {
  for (controllers::AfterCommitStep& step : after.Steps) {
    for (print_pdf::PrintJob& job : step.Prints) {
      // The job's earlier callback moves into the new one and runs first, so anything it reports
      // precedes kEventReprintEnded. The subject is copied because the job still carries it to the
      // runner.
      job.Settled = [events = ctx.events, subject = job.Subject, then = std::move(job.Settled)] {
        if (then) then();
        events->Emit(kEventReprintEnded, Value(print_pdf::PrintSubjectPayload(subject)));
      };
    }
  }
  RunAfterCommit(ctx, std::move(after), std::move(store));
}

}  // namespace qd::app
