// The splash picture shown from the App's construction until the UI process reports that its main
// window has loaded. One of four built-in pictures is chosen by name.
//
// There is no window here: this splash screen only records whether it is shown and which picture
// it shows, so the routes and the start-up keep their behaviour and logs. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace Vesk::Client {

// One built-in picture: its name, size and the byte length of its PNG data.
struct SplashImage {
    const char* name;
    int32_t width;
    int32_t height;
    uint64_t pngSize;
};

// The picture of that name; null for a name not in the table.
const SplashImage* FindSplashImage(const std::string& name);
// The default picture ("qzv").
const SplashImage& DefaultSplashImage();

// The name shown at start-up: system.yaml "app" -> "splash", replaced by "app" -> "publisher"
// when both are not empty and the publisher is not "vesk".
std::string StartupSplashName(const std::string& splashSetting, const std::string& publisher);
// The name shown by PUT "/veskclient/splash": the requested name, replaced by a publisher that is
// not empty and not "vesk"; an empty request means the "splash" setting as it is.
std::string RequestedSplashName(const std::string& requested, const std::string& splashSetting,
                                const std::string& publisher);

class SplashScreen {
public:
    // Selects the picture by name; an unknown name logs "Unrecognized splash screen '%s'."
    // (Warning) and selects the default.
    void SelectImage(const std::string& name);
    // Shows the selected picture unless the splash is shown already (the picture on show changes
    // only with the next Show after a Hide).
    void Show();
    // Hides the splash when it is shown.
    void Hide();

    bool IsShown() const { return shown; }
    const SplashImage& SelectedImage() const { return *image; }
    // The picture on show; null while hidden.
    const SplashImage* ShownImage() const { return shown ? shownImage : nullptr; }

private:
    bool shown = false;
    const SplashImage* image = &DefaultSplashImage();
    const SplashImage* shownImage = nullptr;
};

}  // namespace Vesk::Client
