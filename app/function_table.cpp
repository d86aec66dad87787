// The App's published table of local API routes, through which modules and plug-ins send their
// local requests.
#include <mutex>

#include "app/app.h"
#include "remoting/http/in_process_requests.h"
#include "remoting/http/route_table.h"
#include "remoting/server/remoting_binding_records.h"

namespace Vesk::Client {

struct App::PublishedFunctionTable {
    std::mutex lock;
    std::shared_ptr<const RouteTable> routes;
};

void App::PublishFunctionTable()
{
    auto routes = std::make_shared<RouteTable>();
    for (const auto& [functionName, function] : server.SnapshotFunctions()) {
        if (RemotingFunctionInfo* info = server.FindFunctionInfo(function)) {
            if (!info->path.empty())
                routes->Insert(info->path, function, info, std::string());
        }
    }
    if (!publishedFunctions) {
        publishedFunctions = std::make_shared<PublishedFunctionTable>();
        if (!localRequestExecutor) {
            std::shared_ptr<PublishedFunctionTable> table = publishedFunctions;
            RemotingServer* target = &server;
            localRequestExecutor = [table, target](RemotingBindingResult* result, const RemotingBindingRequest* request) {
                std::shared_ptr<const RouteTable> current;
                {
                    std::lock_guard<std::mutex> hold(table->lock);
                    current = table->routes;
                }
                InProcessCall(target, result, request, *current);
            };
        }
    }
    std::lock_guard<std::mutex> hold(publishedFunctions->lock);
    publishedFunctions->routes = std::move(routes);
}

}  // namespace Vesk::Client
