// The untyped half of the hierarchical state machine: the search for a transition, the exit,
// action and entry walk, initial transitions, start and stop, and the queue of events offered
// while a transition runs.
#include "plugin-framework/state-machine/state_machine.h"

#include <vector>

#include "foundation/log_message.h"

namespace Vesk::Client {
namespace {

void Run(StateMachineAction action, StateMachineCore& machine)
{
    if (action != nullptr)
        action(machine);
}

// The first transition of the event in the state's list, else in its parent's, up to the root.
const StateMachineTransition* FindTransition(const StateMachineState* state, std::string_view eventName)
{
    for (; state != nullptr; state = state->parent) {
        for (const StateMachineTransition& transition : state->transitions) {
            if (transition.eventName == eventName)
                return &transition;
        }
    }
    return nullptr;
}

// The state, its parent, ... up to the root.
std::vector<const StateMachineState*> ChainToRoot(const StateMachineState* state)
{
    std::vector<const StateMachineState*> chain;
    for (; state != nullptr; state = state->parent)
        chain.push_back(state);
    return chain;
}

const StateMachineState* RootOf(const StateMachineState* state)
{
    while (state->parent != nullptr)
        state = state->parent;
    return state;
}

std::string ShortName(const StateMachineState* state)
{
    return state != nullptr ? std::string(state->name) : std::string("n/a");
}

std::string FullName(const StateMachineState* state)
{
    return state != nullptr ? state->GetFullName() : std::string("n/a");
}

void LogStateChange(StateMachineCore& machine, const char* change)
{
    const StateMachineState* state = machine.GetCurrent();
    if (state == nullptr)
        return;
    const std::string root(RootOf(state)->name);
    const std::string own(state->name);
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "%s: %s state '%s'", root.c_str(), change, own.c_str());
}

}  // namespace

std::string StateMachineState::GetFullName() const
{
    const std::vector<const StateMachineState*> chain = ChainToRoot(this);
    std::string fullName;
    for (auto state = chain.rbegin(); state != chain.rend(); ++state) {
        if (!fullName.empty())
            fullName += "::";
        fullName += (*state)->name;
    }
    return fullName;
}

StateMachineCore::StateMachineCore(std::string name, const StateMachineState& root)
    : name(std::move(name)), root(&root), current(&root)
{
}

StateMachineCore::~StateMachineCore() = default;

bool StateMachineCore::IsInState(const StateMachineState& state) const
{
    for (const StateMachineState* active = current; active != nullptr; active = active->parent) {
        if (active == &state)
            return true;
    }
    return false;
}

bool StateMachineCore::Transition(const StateMachineTransition& transition)
{
    if (transition.target == nullptr || transition.target == current) {
        Run(transition.action, *this);
        return true;
    }
    std::vector<const StateMachineState*> exits = ChainToRoot(current);
    std::vector<const StateMachineState*> entries = ChainToRoot(transition.target);
    if (exits.empty() || exits.back() != entries.back())
        return false;
    while (!exits.empty() && !entries.empty() && exits.back() == entries.back()) {
        exits.pop_back();
        entries.pop_back();
    }
    for (const StateMachineState* state : exits) {
        current = state;
        Run(state->onExit, *this);
        current = state->parent;
    }
    Run(transition.action, *this);
    for (auto state = entries.rbegin(); state != entries.rend(); ++state) {
        current = *state;
        Run((*state)->onEnter, *this);
    }
    if (!entries.empty())
        EnterInitialState();
    return true;
}

void StateMachineCore::EnterInitialState()
{
    const StateMachineState* state = current;
    if (state == nullptr || state->initialTransition.target == nullptr)
        return;
    for (const StateMachineState* above = state->initialTransition.target->parent; above != nullptr;
         above = above->parent) {
        if (above == state) {
            Transition(state->initialTransition);
            return;
        }
    }
}

// Runs the body as one transition: events offered meanwhile wait, and are handled after it in the
// order offered. When an action throws, the waiting events are dropped with the transition.
template <typename Body>
void StateMachineCore::RunToCompletion(Body&& body)
{
    transitioning = true;
    try {
        body();
        HandlePendingEvents();
    } catch (...) {
        transitioning = false;
        if (!pendingEvents.empty()) {
            LogMessage(kLogLevelWarning, kLogCategoryDbg,
                       "State machine '%s': %zu waiting event(s) dropped with a failed transition", name.c_str(),
                       pendingEvents.size());
            pendingEvents.clear();
        }
        throw;
    }
    transitioning = false;
}

void StateMachineCore::HandlePendingEvents()
{
    while (!pendingEvents.empty()) {
        const PendingEvent event = std::move(pendingEvents.front());
        pendingEvents.pop_front();
        if (event.stop)
            ExitAll();
        else
            HandleNow(event.name, &event.text, nullptr, nullptr);
    }
}

void StateMachineCore::ExitAll()
{
    while (current != nullptr) {
        const StateMachineState* state = current;
        Run(state->onExit, *this);
        current = state->parent;
    }
}

// Searches and runs the event's transition with `transitioning` already set. The printed event is
// `text` when given, else eventText(event).
bool StateMachineCore::HandleNow(std::string_view eventName, const std::string* text, const void* event,
                                 EventTextFunction eventText)
{
    const StateMachineTransition* transition = FindTransition(current, eventName);
    if (transition == nullptr) {
        const std::string printed = text != nullptr ? *text : eventText(*this, event);
        const std::string state = ShortName(current);
        LogMessage(kLogLevelWarning, kLogCategoryDbg,
                   "State machine '%s': Event '%s' is not handled by state '%s', or its ancestors. The event will "
                   "be ignored.",
                   name.c_str(), printed.c_str(), state.c_str());
        return false;
    }
    return Transition(*transition);
}

bool StateMachineCore::HandleEventCore(std::string_view eventName, const void* event, EventTextFunction eventText)
{
    if (transitioning) {
        if (FindTransition(current, eventName) == nullptr)
            return HandleNow(eventName, nullptr, event, eventText);
        std::string printed = eventText(*this, event);
        const std::string state = FullName(current);
        LogMessage(kLogLevelWarning, kLogCategoryDbg,
                   "State machine '%s': Received Event '%s' but not done transitioning through state '%s'.",
                   name.c_str(), printed.c_str(), state.c_str());
        pendingEvents.push_back({std::string(eventName), std::move(printed), false});
        return true;
    }
    bool result = false;
    RunToCompletion([&] { result = HandleNow(eventName, nullptr, event, eventText); });
    return result;
}

void StateMachineCore::Start()
{
    if (transitioning) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "State machine '%s': not started during a transition",
                   name.c_str());
        return;
    }
    if (current == nullptr)
        current = root;
    RunToCompletion([this] {
        Run(current->onEnter, *this);
        EnterInitialState();
    });
}

void StateMachineCore::Stop()
{
    if (transitioning)
        pendingEvents.push_back({std::string(), std::string(), true});
    else
        RunToCompletion([this] { ExitAll(); });
}

void LogEnteringState(StateMachineCore& machine)
{
    LogStateChange(machine, "entering");
}

void LogExitingState(StateMachineCore& machine)
{
    LogStateChange(machine, "exiting");
}

}  // namespace Vesk::Client
