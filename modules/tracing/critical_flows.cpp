#include "modules/tracing/critical_flows.h"

#include <functional>
#include <set>

#include "app/log_context.h"
#include "foundation/log_message.h"
#include "modules/tracing/trace_redaction.h"

namespace Vesk::Client {

namespace {

CriticalFlowDefinition Group(const char* id, std::vector<std::pair<const char*, const char*>> milestones) {
    CriticalFlowDefinition group{id, "", {}};
    for (const auto& [milestone, qualifier] : milestones)
        group.children.push_back({milestone, qualifier, {}});
    return group;
}

std::vector<CriticalFlowDefinition> BuildDefinitions() {
    const auto app = Group("APP", {{"DIRECTLAUNCH_LAUNCH", "1/2"},
                                   {"DIRECTLAUNCH_READY", "2/2"},
                                   {"BE_EXTERNAL_PLUGINS_READY", "1/6"},
                                   {"BE_CLIENT_CONFIG_PUBLIC_READY", "2/6"},
                                   {"BE_CLIENT_CONFIG_PLAYER_READY", "3/6"},
                                   {"BE_VXJ_PROXYING_AUTHORIZATION", "4/6"},
                                   {"BE_VXJ_RECEIVED_AUTHORIZATIONS", "5/6"},
                                   {"BE_VXJ_ACCESS_TOKEN", "6/6"}});
    const auto login = Group("LOGIN", {{"BE_VXJ_READY", "1/15"},
                                       {"BE_EDGE_URL_OMBREL", "2/15"},
                                       {"BE_EXPERIMENTS", "3/15"},
                                       {"BE_EDGE_URL_PLAYER_PLATFORM", "4/15"},
                                       {"BE_LOGIN_BEGIN", "5/15"},
                                       {"BE_PROCESS_VXJ", "6/15"},
                                       {"BE_ENTITLEMENTS_TOKEN_REQUEST", "7/15"},
                                       {"BE_ENTITLEMENTS_TOKEN", "8/15"},
                                       {"BE_LOGIN_Q_ENTER", "9/15"},
                                       {"BE_LOGIN_Q_EXIT", "10/15"},
                                       {"BE_JQZX_CONNECT", "11/15"},
                                       {"BE_LOGIN_DATA_PACKET", "12/15"},
                                       {"BE_PLATFORM_LOGIN", "13/15"},
                                       {"BE_LOGIN_COMPLETE", "14/15"},
                                       {"BE_QZV_SESSION_TOKEN", "15/15"}});
    const auto features = Group("FEATURES", {{"BE_CHAMPIONS_READY", "1/5"},
                                             {"BE_QJW_READY", "2/5"},
                                             {"BE_INVENTORY_CONFIG_READY", "3/5"},
                                             {"BE_SUMMONER_READY", "4/5"},
                                             {"BE_ACCOUNT_SETTINGS_READY", "5/5"}});
    const auto cef = Group("CEF", {{"UX_PROCESS_REMOTING_CONNECTED", "1/7"},
                                   {"UX_PROCESS_CRASH_REPORTING_READY", "2/7"},
                                   {"UX_PROCESS_REQUEST_MANAGER_READY", "3/7"},
                                   {"UX_PROCESS_REMOTE_HANDLER_READY", "4/7"},
                                   {"UX_PROCESS_BROWSER_READY", "5/7"},
                                   {"UX_PROCESS_BOOTSTRAP_COMPLETE", "6/7"},
                                   {"UX_PROCESS_LOAD_COMPLETE", "7/7"}});
    const auto js = Group("JS", {{"UI_PLAY_BUTTON_FIRST_UNLOCK", "1/2"}, {"UI_ALL_PLUGINS_LOADED", "2/2"}});
    const auto frontend = Group("FRONTEND", {{"UI_PLAY_BUTTON_CLICKED", "1/6"},
                                             {"UI_LOBBY_CREATED", "2/6"},
                                             {"UI_MATCHMAKING_STARTED", "3/6"},
                                             {"UI_MATCHMAKING_STOPPED", "3/6"},
                                             {"UI_READY_CHECK_ACCEPTED", "4/6"},
                                             {"UI_READY_CHECK_DECLINED", "4/6"},
                                             {"UI_CHAMP_SELECT_SHOWN", "5/6"},
                                             {"UI_CHAMP_SELECT_HIDDEN", "5/6"},
                                             {"UI_POST_GAME_SHOWN", "6/6"}});
    const auto foundation = Group("FOUNDATION", {{"FOUNDATION_LOBBY_CREATED", "1/6"},
                                                 {"FOUNDATION_MATCHMAKING_STARTED", "2/6"},
                                                 {"FOUNDATION_MATCHMAKING_STOPPED", "2/6"},
                                                 {"FOUNDATION_READY_CHECK_ACCEPTED", "3/6"},
                                                 {"FOUNDATION_READY_CHECK_DECLINED", "3/6"},
                                                 {"FOUNDATION_CHAMP_SELECT_CONNECTED", "4/6"},
                                                 {"FOUNDATION_CHAMP_SELECT_DISCONNECTED", "4/6"},
                                                 {"FOUNDATION_GAME_CLIENT_STARTED", "5/6"},
                                                 {"FOUNDATION_POST_GAME_STATS_RECEIVED", "6/6"}});
    return {
        {"CF.STARTUP_FOUNDATION", "", {app, login, features}},
        {"CF.STARTUP_FRONTEND", "", {cef, js}},
        {"CF.GAMEFLOW", "", {frontend, foundation}},
    };
}

std::string PayloadOrNone(const std::string& payload) {
    if (payload.empty())
        return "none";
    std::string text = payload;
    ScrubSecrets(text);
    return text;
}

}  // namespace

const std::vector<CriticalFlowDefinition>& GetCriticalFlowDefinitions() {
    static const std::vector<CriticalFlowDefinition> definitions = BuildDefinitions();
    return definitions;
}

void CriticalFlowLogReporter::ReportActiveFlows(const std::vector<std::string>& flowIds) {
    LogContextScope context("critical-flow");
    std::string list = "[";
    for (size_t i = 0; i < flowIds.size(); ++i)
        list += (i == 0 ? "" : ", ") + flowIds[i];
    list += "]";
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Active Critical Flows: %s", list.c_str());
}

void CriticalFlowLogReporter::ReportCapture(uint64_t, bool succeeded, const std::string& idChain,
                                            const std::string& qualifierChain, const std::string& payload) {
    LogContextScope context("critical-flow");
    LogMessage(succeeded ? kLogLevelAlways : kLogLevelError, kLogCategoryDbg, "%s %s payload=%s", idChain.c_str(),
               qualifierChain.c_str(), PayloadOrNone(payload).c_str());
}

void CriticalFlowLogReporter::ReportUnexpected(uint64_t, bool succeeded, const std::string& eventId,
                                               const std::string& payload) {
    LogContextScope context("critical-flow");
    LogMessage(kLogLevelWarning, kLogCategoryDbg, "%s Unexpected! succeeded=%s payload=%s", eventId.c_str(),
               succeeded ? "true" : "false", PayloadOrNone(payload).c_str());
}

void CriticalFlowLogReporter::ReportDefinitionError(const std::string& message) {
    LogContextScope context("critical-flow");
    LogMessage(kLogLevelError, kLogCategoryDbg, "%s", message.c_str());
}

struct CriticalFlowConsumer::Node {
    std::string id;
    std::string qualifier;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
};

namespace {

bool Validate(const CriticalFlowDefinition& definition, std::set<std::string>& seen, CriticalFlowReporter& reporter) {
    if (definition.id.empty()) {
        reporter.ReportDefinitionError("Client Error: Critical Flow definition has no id");
        return false;
    }
    if (!seen.insert(definition.id).second) {
        reporter.ReportDefinitionError("Client Error: Critical Flow definitions found with duplicate id: " +
                                       definition.id);
        return false;
    }
    for (const auto& child : definition.children) {
        if (!Validate(child, seen, reporter))
            return false;
    }
    return true;
}

}  // namespace

CriticalFlowConsumer::CriticalFlowConsumer(CriticalFlowReporter& flowReporter,
                                           const std::vector<CriticalFlowDefinition>& flows)
    : TracingWriter("CriticalFlowConsumer"), reporter(flowReporter) {
    std::set<std::string> seen;
    for (const auto& flow : flows) {
        if (!Validate(flow, seen, reporter)) {
            reporter.ReportDefinitionError("Client Error: Critical Flow definitions invalid! All Critical Flow "
                                           "events will be treated as unexpected warnings.");
            return;
        }
    }
    root = std::make_unique<Node>();
    std::function<void(Node&, const CriticalFlowDefinition&)> build = [&](Node& parent,
                                                                         const CriticalFlowDefinition& definition) {
        auto node = std::make_unique<Node>();
        node->id = definition.id;
        node->qualifier = definition.qualifier;
        node->parent = &parent;
        for (const auto& child : definition.children)
            build(*node, child);
        parent.children.push_back(std::move(node));
    };
    for (const auto& flow : flows)
        build(*root, flow);
    std::vector<std::string> ids;
    for (const auto& flow : root->children)
        ids.push_back(flow->id);
    reporter.ReportActiveFlows(ids);
    std::function<void(const Node&)> announce = [&](const Node& node) {
        if (node.children.empty() && &node != root.get()) {
            std::string idChain = node.id, qualifierChain = node.qualifier;
            for (const Node* up = node.parent; up != nullptr; up = up->parent) {
                if (!up->id.empty())
                    idChain += "." + up->id;
                qualifierChain += up->qualifier;
            }
            reporter.ReportExpectation(idChain, qualifierChain);
        }
        for (const auto& child : node.children)
            announce(*child);
    };
    announce(*root);
}

CriticalFlowConsumer::~CriticalFlowConsumer() = default;

bool CriticalFlowConsumer::Uninit() {
    root.reset();
    return true;
}

void CriticalFlowConsumer::Check(uint64_t when, const std::string& eventId, bool succeeded,
                                 const std::string& payload) {
    const Node* found = nullptr;
    if (root && !eventId.empty()) {
        std::function<const Node*(const Node&)> search = [&](const Node& node) -> const Node* {
            if (node.id == eventId)
                return &node;
            for (const auto& child : node.children) {
                if (const Node* hit = search(*child))
                    return hit;
            }
            return nullptr;
        };
        found = search(*root);
    }
    if (found == nullptr) {
        reporter.ReportUnexpected(when, succeeded, eventId, payload);
        return;
    }
    std::string idChain = found->id, qualifierChain = found->qualifier;
    for (const Node* up = found->parent; up != nullptr; up = up->parent) {
        if (!up->id.empty())
            idChain += "." + up->id;
        qualifierChain += up->qualifier;
    }
    reporter.ReportCapture(when, succeeded, idChain, qualifierChain, payload);
}

bool CriticalFlowConsumer::AddTracingData(const TraceBatch& batch) {
    for (const auto& record : batch.List<TracingCriticalFlowEventV1>())
        Check(record.when, record.eventId, record.succeeded, record.payloadString);
    return true;
}

}  // namespace Vesk::Client
