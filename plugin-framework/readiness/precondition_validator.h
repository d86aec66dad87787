// PreconditionValidator: the readiness gate that a plug-in, or one of its client objects, puts in
// front of its work. The owner gives it a name and a check that lists, by label, every
// precondition not yet met; the gate is ready when the list is empty. The owner re-evaluates it
// whenever one of the check's inputs changes, registers callbacks that run when it becomes ready,
// and turns "not ready" into a failure for its callers (CheckAvailable).
//
//   gate.Initialize("LobbyClient", [this](PreconditionReporter& r) {
//           if (!loggedIn) r.Missing("isLoggedIn");
//       }, false)
//       .AddOnReadyCallback([this] { Start(); });
//   ... on each change of `loggedIn`: gate.Evaluate();
//   ... in a route: if (auto ok = gate.CheckAvailable(); ok.IsFailed()) return ok.GetFailure();
//
// Progress is logged only when the list of unmet labels changes ("<name> init-status: in-progress
// ( a b )"), and "<name> init-status: ready" when the gate turns ready.
//
// Threads: used only on the owner's queue; no lock. Evaluations may nest (a check evaluating other
// gates, a callback evaluating its own gate): each nested one runs the check again and notifies
// on its own change; nothing guards against it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/failures/maybe_type.h"
#include "plugin-framework/observable/computed_value.h"

namespace Vesk::Client {

// What a check fills: the gate's name and the labels of the unmet preconditions, in the order the
// check tests them. Code that needs only the progress line and the failure uses one on its own.
class PreconditionReporter {
public:
    PreconditionReporter() = default;
    explicit PreconditionReporter(std::string reporterName) : name(std::move(reporterName)) {}

    // Appends the label of a precondition that is not met (by convention the name of the member
    // or dependency tested).
    void Missing(std::string label) { unmetPreconditions.push_back(std::move(label)); }
    bool AllMet() const { return unmetPreconditions.empty(); }
    // Success, with nothing logged, when every precondition is met. Otherwise logs the progress
    // line and fails with the name upper-cased (ASCII letters) followed by "_NOT_AVAILABLE", code
    // 503.
    MaybeType<Failure, void> CheckReady() const;

    std::string name;
    std::vector<std::string> unmetPreconditions;
};

using PreconditionCheck = std::function<void(PreconditionReporter&)>;

class PreconditionValidator {
public:
    // Unnamed and not initialised: the flag is evaluated once at once, which logs
    // "PreconditionValidator is not initialized" and leaves it present and false.
    PreconditionValidator();
    // A member of its owner, neither copied nor moved (its flag's getter refers to it).
    PreconditionValidator(const PreconditionValidator&) = delete;
    PreconditionValidator& operator=(const PreconditionValidator&) = delete;

    // Stores the name, a copy of the check and the re-check rule, and evaluates at once (the
    // callbacks run when that makes the gate ready). With `alwaysRecheck` false a ready gate stays
    // ready and its check no longer runs; with true every evaluation runs the check, and the gate
    // can become not ready again. May be called again: it replaces the three and evaluates again;
    // callbacks stay. An empty check counts as one that reports nothing.
    PreconditionValidator& Initialize(std::string validatorName, PreconditionCheck check, bool alwaysRecheck);
    // Runs the callback at every transition to ready (never at one to not ready), and at once when
    // the gate is ready already; callbacks run in the order they were added. An empty callback is
    // ignored.
    PreconditionValidator& AddOnReadyCallback(std::function<void()> callback);
    // Evaluates; success when ready, else "<name>_NOT_AVAILABLE" (the name in its own case), code
    // 400. Never waits.
    MaybeType<Failure, void> CheckAvailable();
    // Evaluates (runs the check unless the gate is ready for good) and answers whether it is ready.
    bool Evaluate();
    // The flag as the last evaluation left it.
    bool IsReady() const { return ready.HasValue() && ready.Get(); }
    // Drops every callback and observer of the flag; the owner calls it when it stops.
    void ClearCallbacks() { ready.ClearObservers(); }

    const std::string& GetName() const { return name; }
    // The labels the most recent run of the check reported (empty after one that found none).
    const std::vector<std::string>& LastUnmetPreconditions() const { return lastUnmetPreconditions; }
    // The ready flag itself: its Update evaluates, its observers hear every change.
    ComputedValue<bool>& Ready() { return ready; }

private:
    // The flag's getter: the not-initialised answer, or the evaluation of the check.
    std::optional<bool> EvaluateReady();

    std::string name;
    ComputedValue<bool> ready;
    std::vector<std::string> lastUnmetPreconditions;
    bool initialized = false;
    bool alwaysRecheck = true;
    // Shared with a running evaluation, so that re-initialising from inside a check is safe.
    std::shared_ptr<const PreconditionCheck> check;
};

}  // namespace Vesk::Client
