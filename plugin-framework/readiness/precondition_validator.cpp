// The readiness gate: evaluation, its log lines and the two failures.
#include "plugin-framework/readiness/precondition_validator.h"

#include "foundation/log_message.h"

namespace Vesk::Client {

MaybeType<Failure, void> PreconditionReporter::CheckReady() const
{
    if (unmetPreconditions.empty())
        return MaybeType<Failure, void>();
    std::string line = name + " init-status: in-progress ( ";
    for (const std::string& label : unmetPreconditions)
        line += label + " ";
    line += ")";
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "%s", line.c_str());
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return Failure(503, upper + "_NOT_AVAILABLE");
}

PreconditionValidator::PreconditionValidator()
{
    ready.Initialize([this] { return EvaluateReady(); });
}

PreconditionValidator& PreconditionValidator::Initialize(std::string validatorName, PreconditionCheck newCheck,
                                                         bool recheck)
{
    name = std::move(validatorName);
    check = std::make_shared<const PreconditionCheck>(std::move(newCheck));
    alwaysRecheck = recheck;
    initialized = true;
    ready.Update();
    return *this;
}

PreconditionValidator& PreconditionValidator::AddOnReadyCallback(std::function<void()> callback)
{
    if (!callback)
        return *this;
    ready.AddObserver([this, callback = std::move(callback)] {
        if (IsReady())
            callback();
    });
    return *this;
}

MaybeType<Failure, void> PreconditionValidator::CheckAvailable()
{
    if (Evaluate())
        return MaybeType<Failure, void>();
    return Failure(400, name + "_NOT_AVAILABLE");
}

bool PreconditionValidator::Evaluate()
{
    ready.Update();
    return IsReady();
}

std::optional<bool> PreconditionValidator::EvaluateReady()
{
    if (!initialized) {
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "PreconditionValidator is not initialized");
        return false;
    }
    const bool wasReady = IsReady();
    if (wasReady && !alwaysRecheck)
        return true;
    PreconditionReporter reporter(name);
    const std::shared_ptr<const PreconditionCheck> running = check;
    if (running != nullptr && *running)
        (*running)(reporter);
    const bool result = reporter.unmetPreconditions.empty();
    if (!result && reporter.unmetPreconditions != lastUnmetPreconditions)
        (void)reporter.CheckReady();
    lastUnmetPreconditions = std::move(reporter.unmetPreconditions);
    if (result && !wasReady)
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "%s init-status: ready", name.c_str());
    return result;
}

}  // namespace Vesk::Client
