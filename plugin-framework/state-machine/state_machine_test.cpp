#include "plugin-framework/state-machine/state_machine.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/testing/startup_log_capture.h"

namespace Vesk::Client {
namespace {

// The owner of the test machines: what the actions did, in order, and what they are told to do.
struct Recorder {
    std::vector<std::string> steps;
    std::map<std::string, std::string> raiseOnEnter;  // state name -> event its entry offers ("!throw" throws)
    std::map<std::string, std::string> raiseOnExit;   // state name -> event its exit offers
    std::vector<bool> raisedResults;
    bool stopOnAction = false;  // the transition action "to-c" stops the machine
};

using Machine = StateMachine<Recorder>;

void Raise(Machine& machine, const std::map<std::string, std::string>& table)
{
    const auto raised = table.find(std::string(machine.GetCurrent()->name));
    if (raised == table.end())
        return;
    if (raised->second == "!throw")
        throw std::runtime_error("entry failed");
    machine.owner->raisedResults.push_back(machine.HandleEvent(raised->second));
}

void RecordEnter(Machine& machine)
{
    machine.owner->steps.push_back("enter " + std::string(machine.GetCurrent()->name));
    Raise(machine, machine.owner->raiseOnEnter);
}

void RecordExit(Machine& machine)
{
    machine.owner->steps.push_back("exit " + std::string(machine.GetCurrent()->name));
    Raise(machine, machine.owner->raiseOnExit);
}

// A transition action records its label and the state that is current while it runs.
constexpr const char* kActionLabels[] = {"init-root", "init-a", "init-b", "x-shared", "dup-first", "dup-second",
                                         "self",      "internal", "up",   "to-b",     "into",      "to-c",
                                         "root-shared", "foreign"};
template <int Label>
void Act(Machine& machine)
{
    machine.owner->steps.push_back(std::string(kActionLabels[Label]) + "@" + std::string(machine.GetCurrent()->name));
    if (Label == 11 && machine.owner->stopOnAction)
        machine.Stop();
}

template <int Label>
constexpr StateMachineAction kAct = Machine::Action<&Act<Label>>;
constexpr StateMachineAction kEnter = Machine::Action<&RecordEnter>;
constexpr StateMachineAction kExit = Machine::Action<&RecordExit>;

// Root
//   A (initial A1)          SIBLING -> B, INTO -> A1
//     A1 (initial A1x)
//       A1x                 SHARED -> B1, DUP -> A2, DUP -> B, SELF -> A1x, INTERNAL, UP -> A
//     A2
//   B (initial B1)
//     B1                    BACK -> A2
//   C (initial Root: not inside, ignored)
//   D (initial B1: not inside, ignored)
// Root: SHARED -> C, TO_C -> C, TO_D -> D, FOREIGN -> Foreign (another tree)
// Foreign (initial F1), F1: states that only log, with the shared logging actions.
extern const StateMachineState kRoot, kA, kA1, kA1x, kA2, kB, kB1, kC, kD, kForeign, kF1;

constexpr StateMachineTransition kRootTransitions[] = {
    {"SHARED", &kC, kAct<12>},
    {"TO_C", &kC, kAct<11>},
    {"TO_D", &kD, nullptr},
    {"FOREIGN", &kForeign, kAct<13>},
};
constexpr StateMachineTransition kATransitions[] = {
    {"SIBLING", &kB, kAct<9>},
    {"INTO", &kA1, kAct<10>},
};
constexpr StateMachineTransition kA1xTransitions[] = {
    {"SHARED", &kB1, kAct<3>},  {"DUP", &kA2, kAct<4>},   {"DUP", &kB, kAct<5>},
    {"SELF", &kA1x, kAct<6>},   {"INTERNAL", nullptr, kAct<7>}, {"UP", &kA, kAct<8>},
};
constexpr StateMachineTransition kB1Transitions[] = {{"BACK", &kA2, nullptr}};

constinit const StateMachineState kRoot{"Root", nullptr, kEnter, kExit, {"", &kA, kAct<0>}, kRootTransitions};
constinit const StateMachineState kA{"A", &kRoot, kEnter, kExit, {"", &kA1, kAct<1>}, kATransitions};
constinit const StateMachineState kA1{"A1", &kA, kEnter, kExit, {"", &kA1x, nullptr}, {}};
constinit const StateMachineState kA1x{"A1x", &kA1, kEnter, kExit, {}, kA1xTransitions};
constinit const StateMachineState kA2{"A2", &kA, kEnter, kExit, {}, {}};
constinit const StateMachineState kB{"B", &kRoot, kEnter, kExit, {"", &kB1, kAct<2>}, {}};
constinit const StateMachineState kB1{"B1", &kB, kEnter, kExit, {}, kB1Transitions};
constinit const StateMachineState kC{"C", &kRoot, kEnter, kExit, {"", &kRoot, nullptr}, {}};
constinit const StateMachineState kD{"D", &kRoot, kEnter, kExit, {"", &kB1, nullptr}, {}};
constinit const StateMachineState kForeign{"Foreign", nullptr, LogEnteringState, LogExitingState, {"", &kF1, nullptr}, {}};
constinit const StateMachineState kF1{"F1", &kForeign, LogEnteringState, LogExitingState, {}, {}};

std::string CurrentName(const StateMachineCore& machine)
{
    return machine.GetCurrent() != nullptr ? machine.GetCurrent()->GetFullName() : "none";
}

struct EventCase {
    const char* title;
    const StateMachineState* from;
    const char* event;
    bool handled;
    std::vector<std::string> steps;
    const char* finalState;
    const char* logLine;  // the one line logged, or "" for none
};

TEST(StateMachine, EventsTakeTheTransitionOfTheInnermostStateAndWalkExitsActionEntries)
{
    const EventCase cases[] = {
        {"innermost state wins; passing through B does not take B's initial transition", &kA1x, "SHARED", true,
         {"exit A1x", "exit A1", "exit A", "x-shared@Root", "enter B", "enter B1"}, "Root::B::B1", ""},
        {"first matching transition of a state wins", &kA1x, "DUP", true,
         {"exit A1x", "exit A1", "dup-first@A", "enter A2"}, "Root::A::A2", ""},
        {"a name that differs in case does not match", &kA1x, "dup", false, {}, "Root::A::A1::A1x",
         "State machine 'Test': Event 'dup' is not handled by state 'A1x', or its ancestors. The event will be "
         "ignored."},
        {"no target runs only the action", &kA1x, "INTERNAL", true, {"internal@A1x"}, "Root::A::A1::A1x", ""},
        {"the current state as target runs only the action", &kA1x, "SELF", true, {"self@A1x"}, "Root::A::A1::A1x",
         ""},
        {"an ancestor's transition to a sibling of an ancestor", &kA1x, "SIBLING", true,
         {"exit A1x", "exit A1", "exit A", "to-b@Root", "enter B", "init-b@B", "enter B1"}, "Root::B::B1", ""},
        {"an ancestor as target is reached by exits alone", &kA1x, "UP", true, {"exit A1x", "exit A1", "up@A"},
         "Root::A", ""},
        {"a target inside the current state: entries and initial transitions only", &kA, "INTO", true,
         {"into@A", "enter A1", "enter A1x"}, "Root::A::A1::A1x", ""},
        {"an initial transition to an ancestor is ignored", &kB1, "TO_C", true,
         {"exit B1", "exit B", "to-c@Root", "enter C"}, "Root::C", ""},
        {"an initial transition out of its state is ignored", &kB1, "TO_D", true, {"exit B1", "exit B", "enter D"},
         "Root::D", ""},
        {"a target under another root changes nothing and logs nothing", &kA1x, "FOREIGN", false, {},
         "Root::A::A1::A1x", ""},
        {"an event of no state on the path", &kA2, "BACK", false, {}, "Root::A::A2",
         "State machine 'Test': Event 'BACK' is not handled by state 'A2', or its ancestors. The event will be "
         "ignored."},
    };
    for (const EventCase& test : cases) {
        SCOPED_TRACE(test.title);
        Testing::StartupLogCapture log;
        Recorder recorder;
        Machine machine(&recorder, "Test", *test.from, &Machine::CopyEventText);
        EXPECT_EQ(machine.HandleEvent(test.event), test.handled);
        EXPECT_EQ(recorder.steps, test.steps);
        EXPECT_EQ(CurrentName(machine), test.finalState);
        EXPECT_FALSE(machine.IsTransitioning());
        const auto lines = log.Take();
        if (*test.logLine == '\0') {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, test.logLine);
            EXPECT_EQ(lines[0].level, kLogLevelWarning);
        }
    }
}

TEST(StateMachine, StartFollowsInitialTransitionsAndStopExitsInnermostFirst)
{
    Testing::StartupLogCapture log;
    Recorder recorder;
    Machine machine(&recorder, "Test", kRoot, &Machine::CopyEventText);
    EXPECT_EQ(CurrentName(machine), "Root");
    EXPECT_TRUE(recorder.steps.empty());  // construction enters nothing

    machine.Start();
    EXPECT_EQ(recorder.steps, (std::vector<std::string>{"enter Root", "init-root@Root", "enter A", "init-a@A",
                                                         "enter A1", "enter A1x"}));
    EXPECT_FALSE(machine.IsTransitioning());
    EXPECT_TRUE(machine.IsInState(kRoot));
    EXPECT_TRUE(machine.IsInState(kA));
    EXPECT_TRUE(machine.IsInState(kA1x));
    EXPECT_FALSE(machine.IsInState(kA2));
    EXPECT_FALSE(machine.IsInState(kForeign));

    recorder.steps.clear();
    machine.Stop();
    EXPECT_EQ(recorder.steps, (std::vector<std::string>{"exit A1x", "exit A1", "exit A", "exit Root"}));
    EXPECT_EQ(machine.GetCurrent(), nullptr);
    EXPECT_FALSE(machine.IsInState(kRoot));

    // A stopped machine ignores events, naming no state.
    log.Take();
    EXPECT_FALSE(machine.HandleEvent("TO_C"));
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "State machine 'Test': Event 'TO_C' is not handled by state 'n/a', or its ancestors. "
                             "The event will be ignored.");

    // Starting again enters from the root.
    recorder.steps.clear();
    machine.Start();
    EXPECT_EQ(CurrentName(machine), "Root::A::A1::A1x");
    EXPECT_EQ(recorder.steps.front(), "enter Root");
}

TEST(StateMachine, AnEventOfferedDuringATransitionRunsAfterIt)
{
    Testing::StartupLogCapture log;
    Recorder recorder;
    recorder.raiseOnEnter["B"] = "TO_C";  // handled by the root, so it waits for B's initial transition
    Machine machine(&recorder, "Test", kA1x, &Machine::CopyEventText);

    EXPECT_TRUE(machine.HandleEvent("SIBLING"));
    EXPECT_EQ(recorder.steps, (std::vector<std::string>{"exit A1x", "exit A1", "exit A", "to-b@Root", "enter B",
                                                         "init-b@B", "enter B1", "exit B1", "exit B", "to-c@Root",
                                                         "enter C"}));
    EXPECT_EQ(recorder.raisedResults, std::vector<bool>{true});
    EXPECT_EQ(CurrentName(machine), "Root::C");
    EXPECT_FALSE(machine.IsTransitioning());
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text,
              "State machine 'Test': Received Event 'TO_C' but not done transitioning through state 'Root::B'.");
    EXPECT_EQ(lines[0].level, kLogLevelWarning);
}

TEST(StateMachine, OfferedDuringATransitionAnUnhandledEventIsIgnoredAtOnce)
{
    Testing::StartupLogCapture log;
    Recorder recorder;
    recorder.raiseOnEnter["B"] = "BACK";  // only B1 handles it, and B1 is not entered yet
    Machine machine(&recorder, "Test", kA1x, nullptr);

    EXPECT_TRUE(machine.HandleEvent("SIBLING"));
    EXPECT_EQ(recorder.raisedResults, std::vector<bool>{false});
    EXPECT_EQ(CurrentName(machine), "Root::B::B1");
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    // Without a formatter the event prints as "n/a"; the state is named by its short name.
    EXPECT_EQ(lines[0].text, "State machine 'Test': Event 'n/a' is not handled by state 'B', or its ancestors. The "
                             "event will be ignored.");
}

TEST(StateMachine, EventsOfferedWhileStoppingFindNoState)
{
    Testing::StartupLogCapture log;
    Recorder recorder;
    recorder.raiseOnExit["A"] = "TO_C";
    Machine machine(&recorder, "Test", kA1x, &Machine::CopyEventText);

    machine.Stop();
    EXPECT_EQ(recorder.steps, (std::vector<std::string>{"exit A1x", "exit A1", "exit A", "exit Root"}));
    EXPECT_EQ(machine.GetCurrent(), nullptr);
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text,
              "State machine 'Test': Received Event 'TO_C' but not done transitioning through state 'Root::A'.");
    EXPECT_EQ(lines[1].text, "State machine 'Test': Event 'TO_C' is not handled by state 'n/a', or its ancestors. "
                             "The event will be ignored.");
}

TEST(StateMachine, AStopRequestedByAnActionWaitsForTheTransition)
{
    Recorder recorder;
    recorder.stopOnAction = true;
    Machine machine(&recorder, "Test", kB1, &Machine::CopyEventText);

    EXPECT_TRUE(machine.HandleEvent("TO_C"));
    EXPECT_EQ(recorder.steps,
              (std::vector<std::string>{"exit B1", "exit B", "to-c@Root", "enter C", "exit C", "exit Root"}));
    EXPECT_EQ(machine.GetCurrent(), nullptr);
}

TEST(StateMachine, AFailedActionEndsTheTransitionAndDropsWaitingEvents)
{
    Testing::StartupLogCapture log;
    Recorder recorder;
    recorder.raiseOnExit["A1x"] = "TO_C";
    recorder.raiseOnEnter["B"] = "!throw";
    Machine machine(&recorder, "Test", kA1x, &Machine::CopyEventText);

    EXPECT_THROW(machine.HandleEvent("SIBLING"), std::runtime_error);
    EXPECT_FALSE(machine.IsTransitioning());
    EXPECT_EQ(CurrentName(machine), "Root::B");  // where the failed entry left it
    EXPECT_EQ(log.Count("State machine 'Test': 1 waiting event(s) dropped with a failed transition"), 1u);

    // The machine goes on with the next event; the dropped one never runs.
    recorder.raiseOnEnter.clear();
    recorder.steps.clear();
    EXPECT_TRUE(machine.HandleEvent("TO_D"));
    EXPECT_EQ(recorder.steps, (std::vector<std::string>{"exit B", "enter D"}));
}

TEST(StateMachine, SharedLoggingActionsNameTheRootAndTheState)
{
    Testing::StartupLogCapture log;
    Recorder recorder;
    Machine machine(&recorder, "Test", kForeign, &Machine::CopyEventText);
    machine.Start();
    machine.Stop();
    std::vector<std::string> texts;
    for (const auto& line : log.Take()) {
        EXPECT_EQ(line.level, kLogLevelAlways);
        texts.push_back(line.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Foreign: entering state 'Foreign'", "Foreign: entering state 'F1'",
                                               "Foreign: exiting state 'F1'", "Foreign: exiting state 'Foreign'"}));
}

}  // namespace
}  // namespace Vesk::Client
