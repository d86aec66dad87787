// Entry point of the back-end process. Start-up sets up the process logger first; the application
// itself is created and run from here as it grows.
#include "foundation/log_message.h"
#include "foundation/logging/logger.h"

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    Vesk::Logger::Create();
    Vesk::LogMessage(Vesk::kLogLevelAlways, Vesk::kLogCategoryDbg, "Initializing");
    Vesk::LogMessage(Vesk::kLogLevelAlways, Vesk::kLogCategoryDbg, "Stopping");
    Vesk::Logger::Release();
    return 0;
}
