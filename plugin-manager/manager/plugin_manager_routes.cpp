// The plug-in manager's local API: its value types, its state, the state of the launcher-hosted
// plug-ins, one diagnostic record and the description of each plug-in, the manifest, the deferred
// load and the routes that others add after these (the asset routes).
#include "app/app_routes.h"
#include "foundation/conversion/field_converters.h"
#include "plugin-manager/manager/plugin_binding.h"
#include "plugin-manager/manager/plugin_manager_module.h"
#include "plugin-manager/plugin_names.h"
#include "remoting/server/remoting_server.h"

namespace Vesk::Client {

namespace {

constexpr char kTagPlugins[] = "Plugins";
constexpr char kTagManager[] = "Plugin Manager";
constexpr char kTagDiagnostics[] = "Plugin Manager Diagnostics";
constexpr char kTagInfo[] = "Plugin Manager Info";
constexpr char kPluginNotFound[] = "Plugin not found.";

// The records of the diagnostic routes, declared for the API's description; the routes answer the
// same members as values.
struct PluginResourceContract {
    std::string fullName;
};

struct PluginResource {
    std::string fullName;
    std::string shortName;
    std::string supertype;
    std::string subtype;
    std::string app;
    std::string feature;
    std::string threadingModel;
    std::vector<std::string> assetBundleNames;
    std::map<std::string, std::string> mountedAssetBundles;
    int32_t orderWadFileMounted = -1;
    std::vector<PluginResourceContract> dependencies;
    std::vector<PluginResourceContract> implementedContracts;
};

struct PluginRegionLocaleChangedEvent {
    std::string region;
    std::string locale;
};

BindingProperty Texts(const std::vector<std::string>& texts)
{
    BindingProperty list = BindingProperty::NewCollection();
    for (size_t i = 0; i < texts.size(); ++i)
        list[i].SetString(texts[i]);
    return list;
}

BindingProperty Contracts(const std::vector<PluginManifestEntry>& entries)
{
    BindingProperty list = BindingProperty::NewCollection();
    for (size_t i = 0; i < entries.size(); ++i)
        list[i]["fullName"].SetString(entries[i].names.fullName);
    return list;
}

BindingProperty MakePluginResource(const PluginManagerAppModule::PluginBinding& binding)
{
    const PluginDescription& description = binding.description;
    BindingProperty value = BindingProperty::NewStructure();
    value["fullName"].SetString(binding.FullName());
    value["shortName"].SetString(binding.ShortName());
    value["supertype"].SetString(description.declaredType.type);
    value["subtype"].SetString(description.declaredType.subtype);
    value["app"].SetString(description.app);
    value["feature"].SetString(description.feature);
    const auto model = static_cast<int32_t>(description.threading);
    value["threadingModel"].SetString(model >= 0 && model <= 4 ? PluginThreadingModelName(model) : "");
    std::vector<std::string> bundles = description.globalAssetBundles;
    // Every locale's bundles, in the locales' order, so that the answer does not depend on hashing.
    std::map<std::string, std::vector<std::string>> perLocale(description.perLocaleAssetBundles.begin(),
                                                              description.perLocaleAssetBundles.end());
    for (const auto& [locale, names] : perLocale)
        bundles.insert(bundles.end(), names.begin(), names.end());
    value["assetBundleNames"] = Texts(bundles);
    BindingProperty& mounted = value["mountedAssetBundles"];
    mounted.MakeStructure();
    for (const auto& [bundle, path] : binding.assets.mountedAssetBundles)
        mounted[bundle].SetString(path);
    value["orderWadFileMounted"].SetSigned(binding.assets.orderWadFileMounted);
    value["dependencies"] = Contracts(description.dependencies);
    value["implementedContracts"] = Contracts(description.implements);
    return value;
}

BindingProperty DescriptionRecord(const PluginDescriptionResource& resource)
{
    BindingProperty meta = BindingProperty::NewStructure();
    meta["type"].SetString(resource.veskMeta.type);
    meta["subtype"].SetString(resource.veskMeta.subtype);
    meta["app"].SetString(resource.veskMeta.app);
    meta["feature"].SetString(resource.veskMeta.feature);
    meta["mock"].SetString(resource.veskMeta.mock);
    meta["hasBundledAssets"].SetBool(resource.veskMeta.hasBundledAssets);
    meta["globalAssetBundles"] = Texts(resource.veskMeta.globalAssetBundles);
    BindingProperty perLocale;
    perLocale.CopyFrom(resource.veskMeta.perLocaleAssetBundles);
    if (perLocale.IsEmpty())
        perLocale.MakeStructure();
    meta["perLocaleAssetBundles"] = perLocale;
    meta["implements"] = Texts(resource.veskMeta.implements);
    meta["threading"].SetString(PluginThreadingModelName(static_cast<int32_t>(resource.veskMeta.threading)));
    BindingProperty value = BindingProperty::NewStructure();
    value["name"].SetString(resource.name);
    value["veskMeta"] = meta;
    value["pluginDependencies"] = Texts(resource.pluginDependencies);
    return value;
}

}  // namespace

void PluginManagerAppModule::DeclarePluginManagerTypes(RemotingServer& server)
{
    if (auto changed = server.DeclareType(sizeof(PluginRegionLocaleChangedEvent), "PluginRegionLocaleChangedEvent",
                                          StaticType::Id<PluginRegionLocaleChangedEvent>(), false);
        !changed.alreadyDeclared) {
        changed.AddField("region", &PluginRegionLocaleChangedEvent::region)
            .AddField("locale", &PluginRegionLocaleChangedEvent::locale);
    }
    if (!server.HasEvent("OnRegionLocaleChanged"))
        server.DeclareEvent("OnRegionLocaleChanged", server.FindType(StaticType::Id<PluginRegionLocaleChangedEvent>()));
    // The manager's state and the external plug-ins' availability are core records of every module.
    PluginAppModule::DeclareCoreTypesIn(server);
    if (auto contract = server.DeclareType(sizeof(PluginResourceContract), "PluginResourceContract",
                                           StaticType::Id<PluginResourceContract>(), false);
        !contract.alreadyDeclared) {
        contract.AddField("fullName", &PluginResourceContract::fullName)
            .AddTag(kTagPlugins)
            .AddTag(kTagManager)
            .AddTag(kTagDiagnostics);
    }
    if (auto resource =
            server.DeclareType(sizeof(PluginResource), "PluginResource", StaticType::Id<PluginResource>(), false);
        !resource.alreadyDeclared) {
        resource.AddField("fullName", &PluginResource::fullName)
            .AddField("shortName", &PluginResource::shortName)
            .AddField("supertype", &PluginResource::supertype)
            .AddField("subtype", &PluginResource::subtype)
            .AddField("app", &PluginResource::app)
            .AddField("feature", &PluginResource::feature)
            .AddField("threadingModel", &PluginResource::threadingModel)
            .AddField("assetBundleNames", &PluginResource::assetBundleNames)
            .AddField("mountedAssetBundles", &PluginResource::mountedAssetBundles)
            .AddField("orderWadFileMounted", &PluginResource::orderWadFileMounted)
            .AddField("dependencies", &PluginResource::dependencies)
            .AddField("implementedContracts", &PluginResource::implementedContracts)
            .AddTag(kTagPlugins)
            .AddTag(kTagManager)
            .AddTag(kTagDiagnostics);
    }
}

void PluginManagerAppModule::FireRegionLocaleChanged(const std::string& region, const std::string& locale)
{
    if (remotingServer == nullptr)
        return;
    const BindingEvent* event = remotingServer->FindEvent("OnRegionLocaleChanged");
    if (event == nullptr)
        return;
    const PluginRegionLocaleChangedEvent payload{region, locale};
    remotingServer->FireEvent(*event, &payload, 0);
}

void PluginManagerAppModule::AddApplicationLogic(RemotingServer& server)
{
    remotingServer = &server;
    DeclareAppRecords(server);
    DeclarePluginManagerTypes(server);
    DeclareResourceEvent(server, kPluginManagerStatusUri);
    DeclareResourceEvent(server, kExternalPluginsAvailabilityUri);
    // Asset routes and the launcher-hosted plug-ins' client.
    traffic->AddRoutes(server);
    if (!externalAvailability)
        externalAvailability = [this]() { return traffic->External().GetAvailability(); };
    RegisterRestGet(server, kPluginManagerStatusUri, [this]() { return StatusValue(); })
        .SetHelp("Get the status of the plugin manager.")
        .AddTags(kTagPlugins, kTagManager, kTagDiagnostics, "");
    RegisterRestGet(server, kExternalPluginsAvailabilityUri,
                    [this]() { return externalAvailability ? externalAvailability() : ExternalPluginsResource{}; })
        .SetHelp("Get the status of the external plugin connection.")
        .AddTags(kTagPlugins, kTagManager, kTagDiagnostics, "");
    if (options.deferredLoading) {
        RegisterRestPost(server, kPluginManagerLoadUri, [this]() { LoadPlugins(); })
            .SetHelp("Load the backend plugins.")
            .AddTags(kTagPlugins, kTagManager, kTagDiagnostics, "");
    }
    RegisterRestGet(server, kPluginManagerPluginsUri, [this]() { return PluginsValue(); })
        .SetHelp("Get diagnostic information for all plugins.")
        .AddTags(kTagPlugins, kTagManager, kTagDiagnostics, "");
    RegisterRestGet(server, std::string(kPluginManagerPluginsUri) + "/{plugin}",
                    [this](const std::string& plugin) { return PluginValue(plugin); })
        .AddPathArgument("plugin", "Plugin name")
        .SetHelp("Get diagnostic information for a single plugin.")
        .AddTags(kTagPlugins, kTagManager, kTagDiagnostics, "");
    RegisterRestGet(server, kPluginManagerDescriptionsUri, [this]() { return DescriptionsValue(); })
        .SetHelp("Get all plugin descriptions.")
        .AddTags(kTagPlugins, kTagManager, kTagInfo, "");
    RegisterRestGet(server, std::string(kPluginManagerDescriptionsUri) + "/{plugin}",
                    [this](const std::string& plugin) { return DescriptionValue(plugin); })
        .AddPathArgument("plugin", "Plugin name")
        .SetHelp("Get a plugin description.")
        .AddTags(kTagPlugins, kTagManager, kTagInfo, "");
    RegisterRestGet(server, kPluginManagerManifestUri,
                    [this]() {
                        BindingProperty manifest;
                        manifest.CopyFrom(metadata.manifest);
                        return manifest;
                    })
        .SetHelp("Get the plugin manifest.")
        .AddTags(kTagPlugins, kTagManager, kTagInfo, "");
    for (const RouteAdder& adder : routeAdders)
        adder(server);
    RebuildRoutes();
}

PluginManagerAppModule::PluginBinding* PluginManagerAppModule::FindPluginBinding(const std::string& plugin) const
{
    // A full name carries its prefix; anything else is a back-end plug-in's short name. A name
    // that is only (part of) a prefix finds nothing.
    const std::string fullName = HasPlatformPrefix(plugin) ? plugin : kBackendPluginPrefix + plugin;
    if (plugin.empty() || fullName.size() <= kPluginPrefixLength)
        return nullptr;
    for (const auto& binding : bindings) {
        if (binding->FullName() == fullName)
            return binding.get();
    }
    return nullptr;
}

BindingProperty PluginManagerAppModule::PluginsValue() const
{
    BindingProperty list = BindingProperty::NewCollection();
    size_t index = 0;
    for (const auto& binding : bindings)
        list[index++] = MakePluginResource(*binding);
    return list;
}

RemotingTypedResult<BindingProperty> PluginManagerAppModule::PluginValue(const std::string& plugin) const
{
    const PluginBinding* binding = FindPluginBinding(plugin);
    if (binding == nullptr)
        return RemotingTypedResult<BindingProperty>::Error(404, kPluginNotFound);
    return RemotingTypedResult<BindingProperty>(MakePluginResource(*binding));
}

BindingProperty PluginManagerAppModule::DescriptionsValue() const
{
    BindingProperty list = BindingProperty::NewCollection();
    size_t index = 0;
    for (const auto& binding : bindings)
        list[index++] = DescriptionRecord(binding->description.resource);
    return list;
}

RemotingTypedResult<BindingProperty> PluginManagerAppModule::DescriptionValue(const std::string& plugin) const
{
    const PluginBinding* binding = FindPluginBinding(plugin);
    if (binding == nullptr)
        return RemotingTypedResult<BindingProperty>::Error(404, kPluginNotFound);
    return RemotingTypedResult<BindingProperty>(DescriptionRecord(binding->description.resource));
}

}  // namespace Vesk::Client
