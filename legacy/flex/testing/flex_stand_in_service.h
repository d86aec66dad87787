// A stand-in for the legacy data service's flex side in tests, on top of the RTMP stand-in server
// (127.0.0.1, TLS with the test CA): it answers the connect command, the login and logout calls,
// the channel authentication, subscriptions and remote operations, and pushes AsyncMessages on
// the subtopics a test names (a kick is such a push on the account's "cn-" subtopic).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "legacy/amf/amf_writer.h"
#include "legacy/flex/flex_messages.h"
#include "legacy/rtmp/testing/rtmp_stand_in_server.h"

namespace Vesk::RTMP::Testing {

class FlexStandInService {
public:
    static constexpr const char* kClientId = "client-7";
    static constexpr const char* kSessionToken = "session-token-7";
    static constexpr int32_t kAccountId = 7;

    FlexStandInService() : server([this](StandInSession& session, const RtmpPacket& packet) { Serve(session, packet); })
    {
    }

    // What the service does differently, set before the client connects.
    struct Behaviour {
        bool refuseConnect = false;
        bool silentConnect = false;
        bool silentSubscribe = false;
        bool refuseDataPacket = false;
        std::string summaryUserName = "Summoner7";  // "accountSummary"."username" of the login record
    };
    void SetBehaviour(const Behaviour& changed)
    {
        std::lock_guard guard(lock);
        behaviour = changed;
    }

    StandInServer& Server() { return server; }
    uint16_t Port() const { return server.Port(); }

    // The texts the channel authentications carried, decoded from Base64.
    std::vector<std::string> ChannelLogins()
    {
        std::lock_guard guard(lock);
        return channelLogins;
    }
    // "subscribe <subtopic> <client id>" or "unsubscribe ...", in arrival order.
    std::vector<std::string> Subscriptions()
    {
        std::lock_guard guard(lock);
        return subscriptions;
    }
    // The received flex messages (the first argument of each command after connect), in order.
    std::vector<AMF::Amf3Item> Messages()
    {
        std::lock_guard guard(lock);
        return messages;
    }

    // An AsyncMessage as the service pushes it.
    static AMF::Amf3Item MakePush(const std::string& subtopic, const std::string& clientId, const AMF::Amf3Item& body)
    {
        AMF::Amf3Item message = AMF::MakeAmf3Object(GetAsyncMessageClass());
        auto object = message.AsObject();
        AMF::Amf3Item headers = AMF::MakeAmf3Object();
        if (!subtopic.empty())
            headers.AsObject()->dynamicMembers[kHeaderSubtopic] = AMF::MakeAmf3String(subtopic);
        object->SetMember("headers", headers);
        if (!clientId.empty())
            object->SetMember("clientId", AMF::MakeAmf3String(clientId));
        object->SetMember("body", body);
        object->SetMember("destination", AMF::MakeAmf3String(std::string(kMessagingDestination)));
        return message;
    }

private:
    static AMF::Amf3Item Text(const std::string& text) { return AMF::MakeAmf3String(text); }

    // A class of the service's own, known to the client only from the wire (never registered).
    static AMF::SharedTraits ServiceClass(const std::string& name, const AMF::SharedTraits& parent,
                                          std::initializer_list<const char*> members)
    {
        auto traits = std::make_shared<AMF::Amf3Traits>();
        if (parent)
            *traits = *parent;
        traits->className = name;
        for (const char* member : members)
            traits->AddSealed(member);
        return traits;
    }
    static AMF::SharedTraits AcknowledgeClass()
    {
        static const auto traits = ServiceClass("flex.messaging.messages.AcknowledgeMessage", GetAsyncMessageClass(), {});
        return traits;
    }

    static AMF::AmfValue Acknowledge(const AMF::Amf3Item& body)
    {
        AMF::Amf3Item ack = AMF::MakeAmf3Object(AcknowledgeClass());
        ack.AsObject()->SetMember("body", body);
        ack.AsObject()->SetMember("correlationId", Text("ack"));
        return AMF::AmfValue(ack);
    }

    static AMF::AmfValue ErrorMessage(const std::string& code, const std::string& text,
                                      const AMF::Amf3Item& rootCause = AMF::Amf3Item())
    {
        static const auto traits = ServiceClass("flex.messaging.messages.ErrorMessage", AcknowledgeClass(),
                                                {"faultCode", "faultString", "faultDetail", "rootCause"});
        AMF::Amf3Item error = AMF::MakeAmf3Object(traits);
        if (rootCause.GetType() != AMF::Amf3Type::Undefined)
            error.AsObject()->SetMember("rootCause", rootCause);
        error.AsObject()->SetMember("faultCode", Text(code));
        error.AsObject()->SetMember("faultString", Text(text));
        error.AsObject()->SetMember("faultDetail", AMF::Amf3NullItem());
        return AMF::AmfValue(error);
    }

    static std::string StringMember(const AMF::Amf3Object& object, const std::string& name)
    {
        const AMF::Amf3Item& item = object.GetMember(name);
        return item.GetType() == AMF::Amf3Type::String ? *item.AsString() : std::string();
    }

    void Push(StandInSession& session, const AMF::Amf3Item& message)
    {
        auto push = RtmpEvent::MakeCommand(MessageType::Amf3Command);
        push->name = "receive";
        push->arguments.emplace_back(message);
        session.Send(push);
    }

    void Serve(StandInSession& session, const RtmpPacket& packet)
    {
        const RtmpEvent& request = *packet.event;
        Behaviour current;
        {
            std::lock_guard guard(lock);
            current = behaviour;
        }
        if (request.name == "connect" && current.silentConnect)
            return;
        if (request.name == "connect" && current.refuseConnect) {
            session.Answer(request, false, AMF::AmfValue(AMF::MakeAmf0String("NetConnection.Connect.Rejected")));
            return;
        }
        if (request.name == "connect") {
            AMF::Amf0Item answer = AMF::MakeAmf0Object();
            answer.AsObject()->SetMember("clientId", AMF::MakeAmf0String(kClientId));
            session.Answer(request, true, AMF::AmfValue(answer));
            return;
        }
        if (request.arguments.empty() || request.arguments.front().kind != 1)
            return;
        const AMF::Amf3Item message = request.arguments.front().amf3;
        {
            std::lock_guard guard(lock);
            messages.push_back(message);
        }
        const auto object = message.AsObject();
        if (!object)
            return;
        if (object->GetClass()->className == kCommandMessageClassName)
            ServeCommand(session, request, *object, current);
        else if (object->GetClass()->className == kRemotingMessageClassName)
            ServeRemoting(session, request, *object, current);
    }

    void ServeCommand(StandInSession& session, const RtmpEvent& request, const AMF::Amf3Object& command,
                      const Behaviour& current)
    {
        const int32_t operation = command.GetMember("operation").GetInteger();
        if (operation == kChannelLoginOperation) {
            const auto text = Base64Decode(StringMember(command, "body")).value_or("(not base64)");
            {
                std::lock_guard guard(lock);
                channelLogins.push_back(text);
            }
            const std::string password = text.substr(text.find(':') + 1);
            if (password == kSessionToken || text.rfind("long:", 0) == 0)
                session.Answer(request, true, Acknowledge(AMF::Amf3NullItem()));
            else
                session.Answer(request, false, ErrorMessage("Client.Authentication", "Bad credentials"));
            return;
        }
        if (operation == kSubscribeOperation || operation == kUnsubscribeOperation) {
            const auto headers = command.GetMember("headers").AsObject();
            std::string subtopic;
            if (headers) {
                auto found = headers->dynamicMembers.find(kHeaderSubtopic);
                if (found != headers->dynamicMembers.end() && found->second.GetType() == AMF::Amf3Type::String)
                    subtopic = *found->second.AsString();
            }
            const std::string clientId = StringMember(command, "clientId");
            {
                std::lock_guard guard(lock);
                subscriptions.push_back(std::string(operation == 0 ? "subscribe " : "unsubscribe ") + subtopic +
                                        " " + clientId);
            }
            if (current.silentSubscribe)
                return;
            if (subtopic == "refused")
                session.Answer(request, false, ErrorMessage("Server.Subscribe", "No such subtopic"));
            else
                session.Answer(request, true, Acknowledge(AMF::Amf3NullItem()));
        }
    }

    void ServeRemoting(StandInSession& session, const RtmpEvent& request, const AMF::Amf3Object& remoting,
                       const Behaviour& current)
    {
        const std::string destination = StringMember(remoting, "destination");
        const std::string operation = StringMember(remoting, "operation");
        const AMF::Amf3Item body = remoting.GetMember("body");
        const auto arguments = body.AsArray();
        auto argument = [&](size_t index) {
            return arguments && index < arguments->dense.size() ? arguments->dense[index] : AMF::Amf3Item();
        };
        if (destination == "loginService" && operation == "login") {
            const auto credentials = argument(0).AsObject();
            const std::string user = credentials ? StringMember(*credentials, "username") : std::string();
            if (!credentials || user == "refused") {
                session.Answer(request, false, ErrorMessage("LOGIN-0001", "Login refused"));
                return;
            }
            if (user == "locked") {
                static const auto causeClass = ServiceClass("test.AccountLocked", nullptr, {"reason"});
                AMF::Amf3Item cause = AMF::MakeAmf3Object(causeClass);
                cause.AsObject()->SetMember("reason", Text("locked"));
                session.Answer(request, false, ErrorMessage("LOGIN-0002", "Account locked", cause));
                return;
            }
            if (user == "textCause") {
                session.Answer(request, false, ErrorMessage("LOGIN-0003", "Odd", Text("just text")));
                return;
            }
            static const auto summaryClass = ServiceClass("test.AccountSummary", nullptr, {"username"});
            AMF::Amf3Item summary = AMF::MakeAmf3Object(summaryClass);
            summary.AsObject()->SetMember("username", Text(current.summaryUserName));
            static const auto sessionClass =
                ServiceClass("test.Session", nullptr,
                             {"token", "userName", "accountId", "sessionToken", "password", "accountSummary",
                              "logoutZJQOnOJSTRefreshFailure"});
            AMF::Amf3Item record = AMF::MakeAmf3Object(sessionClass);
            record.AsObject()->SetMember("token", Text(kSessionToken));
            record.AsObject()->SetMember("userName", Text(user));
            record.AsObject()->SetMember("accountId", AMF::Amf3Item::Integer(kAccountId));
            record.AsObject()->SetMember("sessionToken", Text("product-session-7"));
            record.AsObject()->SetMember("password", Text("password-7"));
            record.AsObject()->SetMember("accountSummary", summary);
            record.AsObject()->SetMember("logoutZJQOnOJSTRefreshFailure", AMF::Amf3Item::Boolean(true));
            session.Answer(request, true, Acknowledge(record));
        } else if (destination == "loginService" && operation == "logout") {
            session.Answer(request, true, Acknowledge(AMF::Amf3NullItem()));
        } else if (destination == "clientFacadeService" && operation == "getLoginDataPacketForUser") {
            if (current.refuseDataPacket) {
                session.Answer(request, false, ErrorMessage("Server.Processing", "No data packet"));
                return;
            }
            static const auto packetClass = ServiceClass("test.LoginDataPacket", nullptr, {"platformId", "coins"});
            AMF::Amf3Item packet = AMF::MakeAmf3Object(packetClass);
            packet.AsObject()->SetMember("platformId", Text("NA1"));
            packet.AsObject()->SetMember("coins", AMF::Amf3Item::Integer(450));
            session.Answer(request, true, Acknowledge(packet));
        } else if (operation == "echo") {
            session.Answer(request, true, Acknowledge(body));
        } else if (operation == "fail") {
            session.Answer(request, false, ErrorMessage("Server.Processing", "Operation failed"));
        } else if (operation == "silent") {
            // no answer
        } else if (operation == "push") {
            // Arguments: subtopic, client id, body; acknowledged, then pushed.
            const auto subtopic = argument(0).AsString();
            const auto clientId = argument(1).AsString();
            session.Answer(request, true, Acknowledge(AMF::Amf3NullItem()));
            Push(session, MakePush(subtopic ? *subtopic : "", clientId ? *clientId : "", argument(2)));
        } else if (operation == "pushSorted") {
            // Arguments: subtopic, client id, body; pushed as a writer that orders the members of
            // AsyncMessage by name sends it.
            static const auto sortedClass =
                ServiceClass(kAsyncMessageClassName, nullptr,
                             {"body", "clientId", "correlationId", "destination", "headers", "messageId",
                              "timeToLive", "timestamp"});
            const auto subtopic = argument(0).AsString();
            const auto clientId = argument(1).AsString();
            const AMF::Amf3Item made =
                MakePush(subtopic ? *subtopic : "", clientId ? *clientId : "", argument(2));
            AMF::Amf3Item message = AMF::MakeAmf3Object(sortedClass);
            for (const auto& name : sortedClass->sealedNames)
                message.AsObject()->SetMember(name, made.AsObject()->GetMember(name));
            session.Answer(request, true, Acknowledge(AMF::Amf3NullItem()));
            Push(session, message);
        } else if (operation == "pushBytes") {
            // The first argument, a byte array, is the AMF0 form of the pushed message as it is.
            session.Answer(request, true, Acknowledge(AMF::Amf3NullItem()));
            AMF::AmfWriter writer;
            writer.WriteU8(0);
            writer.WriteAmf0(AMF::MakeAmf0String("receive"));
            writer.WriteAmf0(AMF::Amf0Item::Number(0));
            writer.WriteAmf0(AMF::Amf0NullItem());
            std::vector<uint8_t> body = writer.TakeOutput();
            if (const auto bytes = argument(0).AsByteArray())
                body.insert(body.end(), bytes->begin(), bytes->end());
            session.SendBody(MessageType::Amf3Command, std::move(body));
        } else if (operation == "pushRaw") {
            // The first argument is pushed as it is.
            session.Answer(request, true, Acknowledge(AMF::Amf3NullItem()));
            Push(session, argument(0));
        } else if (operation == "kick") {
            static const auto noticeClass = ServiceClass("test.KickNotice", nullptr, {"sessionToken", "reason"});
            AMF::Amf3Item notice = AMF::MakeAmf3Object(noticeClass);
            notice.AsObject()->SetMember("sessionToken", Text(kSessionToken));
            notice.AsObject()->SetMember("reason", Text("kicked"));
            const std::string subtopic = "cn-" + std::to_string(kAccountId);
            session.Answer(request, true, Acknowledge(AMF::Amf3NullItem()));
            Push(session, MakePush(subtopic, subtopic, notice));
        } else if (operation == "kickTyped") {
            // Arguments: class name, session token. Pushed on the account's "cn-" subtopic as the
            // service sends its notices: an AMF0 AsyncMessage whose body is a typed AMF0 object.
            const auto className = argument(0).AsString();
            const auto token = argument(1).AsString();
            AMF::Amf0Item notice = AMF::MakeAmf0Object();
            notice.AsObject()->className = className ? *className : "";
            notice.AsObject()->SetMember("sessionToken", AMF::MakeAmf0String(token ? *token : ""));
            const std::string subtopic = "cn-" + std::to_string(kAccountId);
            AMF::Amf0Item headers = AMF::MakeAmf0Object();
            headers.AsObject()->SetMember(kHeaderSubtopic, AMF::MakeAmf0String(subtopic));
            AMF::Amf0Item message = AMF::MakeAmf0Object();
            message.AsObject()->className = kAsyncMessageClassName;
            message.AsObject()->SetMember("headers", headers);
            message.AsObject()->SetMember("clientId", AMF::MakeAmf0String(subtopic));
            message.AsObject()->SetMember("body", notice);
            session.Answer(request, true, Acknowledge(AMF::Amf3NullItem()));
            auto push = RtmpEvent::MakeCommand(MessageType::Amf3Command);
            push->name = "receive";
            push->arguments.emplace_back(message);
            session.Send(push);
        } else {
            session.Answer(request, false, ErrorMessage("Server.ResourceUnavailable", "No such operation"));
        }
    }

    std::mutex lock;
    Behaviour behaviour;
    std::vector<std::string> channelLogins;
    std::vector<std::string> subscriptions;
    std::vector<AMF::Amf3Item> messages;
    StandInServer server;  // last: its connections end before the records above go
};

}  // namespace Vesk::RTMP::Testing
