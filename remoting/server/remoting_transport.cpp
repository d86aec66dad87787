// The transport base: initialisation, the ready-call queue and the authentication chain.
#include "remoting/server/remoting_transport.h"

#include <algorithm>
#include <strings.h>

#include "remoting/bindings/remoting_function_info.h"

#include "remoting/server/remoting_function_call.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

bool DeclaresAuthorizationArgument(const RemotingFunctionInfo* info) {
    if (info == nullptr || info->function == nullptr) {
        return false;
    }
    const auto& arguments = info->function->arguments;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const int32_t location = info->ArgumentLocation(index);
        if ((location == kArgumentLocationHeader || location == kArgumentLocationAny) &&
            strcasecmp(arguments[index].name.c_str(), "authorization") == 0) {
            return true;
        }
    }
    return false;
}

// Whether the call's function or one of its batch items declares the header as an argument.
bool TakesAuthorizationHeader(const RemotingFunctionCall& call) {
    if (DeclaresAuthorizationArgument(call.functionInfo)) {
        return true;
    }
    for (const RemotingBatchItem& item : call.batchItems) {
        if (DeclaresAuthorizationArgument(item.functionInfo)) {
            return true;
        }
    }
    return false;
}

}  // namespace

RemotingTransport::~RemotingTransport() {
    RemotingTransport::Reset();
}

void RemotingTransport::Init(bool exactNamesFlag, bool prettyOutputFlag, std::string protocol, uint32_t newTransportId,
                             uint32_t newConnectionId, std::string peer, RemotingTransport* outer,
                             RemotingServer* owner) {
    Reset();
    exactNames = exactNamesFlag;
    prettyOutput = prettyOutputFlag;
    protocolName = std::move(protocol);
    transportId = newTransportId;
    connectionId = newConnectionId;
    peerAddress = std::move(peer);
    outerTransport = outer;
    server = owner;
    privilege = 0;
    alive = true;
    initialized = true;
}

bool RemotingTransport::CallFinished(RemotingFunctionCall* call) {
    if (call != nullptr) {
        DeleteRequest(call->request);
        call->request = nullptr;
    }
    RemotingServer::DestroyCall(call);
    return true;
}

void RemotingTransport::DeleteRequest(RemotingRequest* request) {
    delete request;
}

void RemotingTransport::OnClose() {
    alive = false;
}

void RemotingTransport::WriteClosingBytes(std::vector<uint8_t>&) {}

void RemotingTransport::Reset() {
    while (!readyCalls.empty()) {
        RemotingFunctionCall* call = readyCalls.front();
        readyCalls.pop_front();
        DeleteRequest(call->request);
        call->request = nullptr;
        RemotingServer::DestroyCall(call);
    }
    initialized = false;
}

void RemotingTransport::Subscribe(const BindingEvent* event, int32_t) {
    if (server != nullptr) {
        server->Subscribe(this, event);
    }
}

void RemotingTransport::Unsubscribe(const BindingEvent* event) {
    if (server != nullptr) {
        server->Unsubscribe(this, event);
    }
}

void RemotingTransport::SubmitCall(RemotingFunctionCall* call) {
    if (call == nullptr) {
        return;
    }
    AuthorizeCall(call);
    if (call->request != nullptr) {
        call->request->callerKey = AsyncCallerKey();
        // The credentials go no further than the authorisation, unless the function asks for them.
        if (!TakesAuthorizationHeader(*call)) {
            call->request->headers.erase("authorization");
        }
    }
    bool anythingToRun = call->function != nullptr ? call->result.IsOk() : false;
    for (const RemotingBatchItem& item : call->batchItems) {
        anythingToRun = anythingToRun || item.result.IsOk();
    }
    if (!anythingToRun) {
        if (!CallFinished(call)) {
            alive = false;  // the connection cannot go on; the server closes it
        }
        return;
    }
    readyCalls.push_back(call);
}

void RemotingTransport::TakeReadyCalls(std::vector<RemotingFunctionCall*>& calls) {
    calls.insert(calls.end(), readyCalls.begin(), readyCalls.end());
    readyCalls.clear();
}

RemotingTransport* RemotingTransport::Outermost() noexcept {
    RemotingTransport* transport = this;
    while (transport->outerTransport != nullptr) {
        transport = transport->outerTransport;
    }
    return transport;
}

bool RemotingTransport::IsAuthenticated() const noexcept {
    for (const RemotingTransport* transport = this; transport != nullptr; transport = transport->outerTransport) {
        if (transport->authenticated) {
            return true;
        }
    }
    return false;
}

uint8_t RemotingTransport::ChainPrivilege() const noexcept {
    uint8_t highest = 0;
    for (const RemotingTransport* transport = this; transport != nullptr; transport = transport->outerTransport) {
        highest = std::max(highest, transport->privilege);
    }
    return highest;
}

std::vector<std::string> RemotingTransport::ChainRoles() const {
    // Mostly no transport of the chain has roles: nothing to gather then.
    bool anyRoles = false;
    for (const RemotingTransport* transport = this; transport != nullptr; transport = transport->outerTransport) {
        anyRoles = anyRoles || !transport->roles.empty();
    }
    if (!anyRoles) {
        return {};
    }
    std::vector<const RemotingTransport*> chain;
    for (const RemotingTransport* transport = this; transport != nullptr; transport = transport->outerTransport) {
        chain.push_back(transport);
    }
    std::vector<std::string> roles;
    for (auto position = chain.rbegin(); position != chain.rend(); ++position) {
        roles.insert(roles.end(), (*position)->roles.begin(), (*position)->roles.end());
    }
    return roles;
}

bool RemotingTransportFactory::MayIdentifyLater(const uint8_t*, size_t) {
    return true;
}

}  // namespace Vesk
