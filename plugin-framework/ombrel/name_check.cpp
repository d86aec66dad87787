// The name check: shard and identifier by local requests, then one edge POST.
#include "plugin-framework/ombrel/name_check.h"

#include "foundation/conversion/field_converters.h"
#include "foundation/log_message.h"
#include "plugin-framework/ombrel/ombrel_plugin.h"
#include "remoting/bindings/remoting_names.h"

namespace Vesk::Client {

namespace {

const char* MessageOf(const Failure& failure)
{
    return failure.GetMessage() != nullptr ? failure.GetMessage() : "";
}

// Under the plug-in's type-name prefix.
template <typename T>
BindingStructBuilder Declare(OmbrelPlugin& plugin, const char* name)
{
    return plugin.DeclareRecord<T>(plugin.GetTypeNamePrefix() + name);
}

}  // namespace

const char* NameValidationContext(int32_t kind)
{
    switch (kind) {
    case kNameKindItemSet: return "itempagename.modify";
    case kNameKindRunePage: return "runepagename.modify";
    case kNameKindTeamPlan: return "jxqplannername.modify";
    default: return "";
    }
}

void DeclareNamecheckTypes(OmbrelPlugin& plugin)
{
    Declare<NamecheckAuthorization>(plugin, "NamecheckAuthorization")
        .AddField("subject", &NamecheckAuthorization::subject);
    Declare<NamecheckLoginDataPacket>(plugin, "NamecheckLoginDataPacket")
        .AddField("platformId", &NamecheckLoginDataPacket::platformId);
    Declare<NamecheckPayload>(plugin, "NamecheckPayload")
        .AddField("name", &NamecheckPayload::name)
        .AddField("nameValidationContext", &NamecheckPayload::nameValidationContext)
        .AddField("puuid", &NamecheckPayload::puuid)
        .AddField("shard", &NamecheckPayload::shard);
    Declare<NamecheckResponse>(plugin, "NamecheckResponse")
        .AddField("errors", &NamecheckResponse::errors);
    Declare<ValidateItemSetNameResponse>(plugin, "ValidateItemSetNameResponse")
        .AddField("success", &ValidateItemSetNameResponse::success)
        .AddField("nameCheckResponse", &ValidateItemSetNameResponse::nameCheckResponse);
}

void ValidateName(OmbrelPlugin& plugin, const std::string& name, int32_t kind, ValidateItemSetNameResponse& result)
{
    result.success = false;
    result.nameCheckResponse.errors.clear();
    NamecheckPayload payload;
    payload.name = name;
    payload.nameValidationContext = NameValidationContext(kind);
    const char* context = payload.nameValidationContext.c_str();

    MaybeType<Failure, NamecheckLoginDataPacket> packet =
        plugin.RequestLocal<NamecheckLoginDataPacket>(kHttpMethodGet, "/qzv-login/v1/login-data-packet");
    if (packet.IsFailed()) {
        LogMessage(kLogLevelError, kLogCategoryDbg,
                   "Unable to to validate name \"%s\" with context %s. Failed to look up shard from login data packet: "
                   "%s.",
                   name.c_str(), context, MessageOf(packet.GetFailure()));
        return;
    }
    payload.shard = packet->platformId;
    for (char& c : payload.shard)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);

    MaybeType<Failure, NamecheckAuthorization> authorization =
        plugin.RequestLocal<NamecheckAuthorization>(kHttpMethodGet, "/qzv-vxj-auth/v1/authorization");
    if (authorization.IsFailed()) {
        LogMessage(kLogLevelError, kLogCategoryDbg,
                   "Unable to to validate name \"%s\" with context %s. Failed to retrieve puuid from authorization: %s.",
                   name.c_str(), context, MessageOf(authorization.GetFailure()));
        return;
    }
    payload.puuid = authorization->subject;

    OmbrelEdgeClient& edge = plugin.GetEdgeClient();
    MaybeType<Failure, NamecheckResponse> answer = edge.RequestTypedRecord<NamecheckResponse>(
        "/namecheck-oedge/v1/isNewNameValidV2", kHttpMethodPost, payload, edge.GetDefaultHeaders());
    if (answer.IsFailed()) {
        LogMessage(kLogLevelError, kLogCategoryDbg,
                   "Unable to validate name \"%s\" with context %s. Call to namecheck failed: %s.", name.c_str(),
                   context, MessageOf(answer.GetFailure()));
        return;
    }
    result.success = answer->errors.empty();
    result.nameCheckResponse.errors = answer->errors;
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Validated name \"%s\" with context %s. Allowed? %s", name.c_str(),
               context, result.success ? "true" : "false");
}

}  // namespace Vesk::Client
