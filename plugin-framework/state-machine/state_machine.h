// The hierarchical state machine of the plug-ins that follow a multi-step process. The states of
// one kind of machine are constant tables (constinit, plain function pointers) shared by every
// machine of that kind; the machine is a member of its owner and is called only on the owner's
// job queue. Events are texts matched byte for byte.
//
//   using Machine = StateMachine<LobbyPlugin>;
//   void OnEnterLobby(Machine& machine) { machine.owner->Publish(); }
//   extern const StateMachineState kLobby;
//   constexpr StateMachineTransition kRootTransitions[] = {{"LOBBY_EVENT.CREATED", &kLobby, nullptr}};
//   constinit const StateMachineState kRoot{"LobbyFlow", nullptr, LogEnteringState, LogExitingState,
//                                           {}, kRootTransitions};
//   constinit const StateMachineState kLobby{"Lobby", &kRoot, Machine::Action<&OnEnterLobby>, nullptr, {}, {}};
//
//   Machine machine(this, "LobbyStateMachine", kRoot, &Machine::CopyEventText);
//   machine.Start();                           // in Initialize: the root's entry, then its initial states
//   machine.HandleEvent("LOBBY_EVENT.CREATED");
//   machine.Stop();                            // in Finalize: exits every active state, innermost first
//
// An event offered while a transition runs (by an action, or by another job of the queue while an
// action waits) is logged and handled once the running transition has ended, in the order offered:
// a transition is never interleaved with another.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Vesk::Client {

class StateMachineCore;
struct StateMachineState;

// An entry, exit or transition action; null when there is none. It receives the machine, whose
// current state it may read; StateMachine<Context, Event>::Action turns a function of the typed
// machine into one.
using StateMachineAction = void (*)(StateMachineCore& machine);

struct StateMachineTransition {
    std::string_view eventName;                 // compared byte for byte; empty in initial transitions
    const StateMachineState* target = nullptr;  // none, or the current state: internal (only the action runs)
    StateMachineAction action = nullptr;        // runs after the exits and before the entries
};

struct StateMachineState {
    std::string_view name;                      // the short name
    const StateMachineState* parent = nullptr;  // none for the root
    StateMachineAction onEnter = nullptr;
    StateMachineAction onExit = nullptr;
    // Followed after the state has been entered when its target lies strictly inside the state.
    StateMachineTransition initialTransition;
    // Searched in order: the first transition of an event wins.
    std::span<const StateMachineTransition> transitions;

    // The names from the root down to this state joined by "::" ("ChampSelect::Selecting::SelectingBans").
    std::string GetFullName() const;
};

// The untyped machine. Not thread-safe: every call comes from the owner's job queue.
class StateMachineCore {
public:
    StateMachineCore(const StateMachineCore&) = delete;
    StateMachineCore& operator=(const StateMachineCore&) = delete;

    // The innermost active state: the root until started, none after Stop.
    const StateMachineState* GetCurrent() const { return current; }
    // True while a transition, a start or a stop runs.
    bool IsTransitioning() const { return transitioning; }
    // Whether the current state is the state or lies inside it; false after Stop.
    bool IsInState(const StateMachineState& state) const;

    // Performs one transition from the current state: exits up to the lowest common ancestor of
    // the current state and the target, runs the action, enters down to the target and follows
    // initial transitions. A target that is an ancestor of the current state is neither entered
    // nor followed into. False, with nothing run, when the target hangs under another root.
    bool Transition(const StateMachineTransition& transition);
    // Follows the current state's initial transition when its target lies strictly inside it.
    void EnterInitialState();

    // For the owner's start-up, once: the entry action of the root, then its initial transitions.
    // Also after Stop, which it undoes.
    void Start();
    // For the owner's shutdown: exits every active state, innermost first (no transition action
    // runs); the machine is left with no current state and ignores later events. During a
    // transition it waits for the transition's end, like an event.
    void Stop();

    const std::string name;  // the machine's name in log lines

protected:
    using EventTextFunction = std::string (*)(const StateMachineCore& machine, const void* event);

    StateMachineCore(std::string name, const StateMachineState& root);
    ~StateMachineCore();

    // HandleEvent of the typed machine; eventText prints the event (at `event`) for log lines.
    bool HandleEventCore(std::string_view eventName, const void* event, EventTextFunction eventText);

private:
    struct PendingEvent {
        std::string name;
        std::string text;  // the event as log lines print it
        bool stop;         // a Stop, not an event
    };

    template <typename Body>
    void RunToCompletion(Body&& body);
    void HandlePendingEvents();
    void ExitAll();
    bool HandleNow(std::string_view eventName, const std::string* text, const void* event,
                   EventTextFunction eventText);

    const StateMachineState* const root;
    const StateMachineState* current;
    bool transitioning = false;
    std::deque<PendingEvent> pendingEvents;  // offered during a transition, handled after it
};

// The machine of one owner. Context is the owning plug-in; Event is a text or converts to one
// (its name, matched against the transitions' event names).
template <typename Context, typename Event = std::string>
class StateMachine final : public StateMachineCore {
    static_assert(std::is_convertible_v<const Event&, std::string_view>, "an event converts to its name");

public:
    using EventToText = std::string (*)(const Event& event);

    // The table form of an action taking this machine: Machine::Action<&OnEnterLobby>.
    template <void (*Function)(StateMachine&)>
    static constexpr StateMachineAction Action = [](StateMachineCore& machine) {
        Function(static_cast<StateMachine&>(machine));
    };

    // The event's text as it is, for eventToText.
    static std::string CopyEventText(const Event& event) { return std::string(std::string_view(event)); }

    // The machine stands at the root, not yet entered. Without eventToText, log lines show "n/a"
    // for the event.
    StateMachine(Context* owner, std::string name, const StateMachineState& root, EventToText eventToText = nullptr)
        : StateMachineCore(std::move(name), root), owner(owner), eventToText(eventToText)
    {
    }

    // Offers one event: false when neither the current state nor an ancestor handles it (logged),
    // otherwise the transition's result. During a transition the event waits for it to end (then
    // the result is true).
    bool HandleEvent(const Event& event) { return HandleEventCore(std::string_view(event), &event, &PrintEvent); }

    Context* const owner;
    const EventToText eventToText;

private:
    static std::string PrintEvent(const StateMachineCore& machine, const void* event)
    {
        const auto& self = static_cast<const StateMachine&>(machine);
        return self.eventToText != nullptr ? self.eventToText(*static_cast<const Event*>(event)) : std::string("n/a");
    }
};

// Entry and exit actions that log "<root>: entering state '<state>'" and "<root>: exiting state
// '<state>'" (level Always) with the root's name and the current state's short name.
void LogEnteringState(StateMachineCore& machine);
void LogExitingState(StateMachineCore& machine);

}  // namespace Vesk::Client
