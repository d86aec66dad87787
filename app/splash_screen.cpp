// The splash picture table, the name rules and the windowless splash screen.
#include "app/splash_screen.h"


#include "foundation/log_message.h"

namespace Vesk::Client {

namespace {

// The pictures' data is not shipped with this build; their sizes are kept for what reports them.
constexpr SplashImage kSplashImages[] = {
    {"qzv", 512, 216, 184506},
    {"wzk", 512, 226, 98180},
    {"vesk", 300, 198, 43121},
    {"repair", 500, 271, 83815},
};

bool PublisherReplacesName(const std::string& name, const std::string& publisher)
{
    return !name.empty() && !publisher.empty() && publisher != "vesk";
}

}  // namespace

const SplashImage* FindSplashImage(const std::string& name)
{
    for (const SplashImage& image : kSplashImages) {
        if (name == image.name)
            return &image;
    }
    return nullptr;
}

const SplashImage& DefaultSplashImage()
{
    return kSplashImages[0];
}

std::string StartupSplashName(const std::string& splashSetting, const std::string& publisher)
{
    return PublisherReplacesName(splashSetting, publisher) ? publisher : splashSetting;
}

std::string RequestedSplashName(const std::string& requested, const std::string& splashSetting,
                                const std::string& publisher)
{
    if (requested.empty())
        return splashSetting;
    return PublisherReplacesName(requested, publisher) ? publisher : requested;
}

void SplashScreen::SelectImage(const std::string& name)
{
    const SplashImage* found = FindSplashImage(name);
    if (found == nullptr) {
        LogMessage(kLogLevelWarning, kLogCategoryGen, "Unrecognized splash screen '%s'.", name.c_str());
        found = &DefaultSplashImage();
    }
    image = found;
}

void SplashScreen::Show()
{
    if (shown)
        return;
    shownImage = image;
    shown = true;
}

void SplashScreen::Hide()
{
    if (!shown)
        return;
    shown = false;
    shownImage = nullptr;
}

}  // namespace Vesk::Client
