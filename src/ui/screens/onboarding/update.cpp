// The first-run guide's update (see update.hpp).
#include "ui/screens/onboarding/update.hpp"

#include <algorithm>
#include <utility>

#include "base/text/text.hpp"
#include "ui/kit/dispatch.hpp"

namespace tarnvik::ui::onboarding {
namespace {

using common::Screen;
namespace om = onboarding_msg;

// Stores the step as the state holds it now, so the arms move `s.step` before they call this. With
// the guide down the update carries no request.
OnboardingUpdate save_step(const OnboardingState& s) {
    OnboardingUpdate out;
    if (s.active) out.request(shell::WriteSetting{"onboarding_v1_step", std::to_string(s.step)});
    return out;
}

// The guide ends for good: the route shows at once, then both settings are stored.
OnboardingUpdate finish_on(OnboardingState& s, Screen screen) {
    // Down from here on, `Next` and `Back` return early, so neither can store a lower step over
    // the last one written below.
    s.active = false;
    OnboardingUpdate out;
    out.request(shell::ShowScreen{screen});
    out.request(shell::WriteSetting{"onboarding_v1_complete", "true"});
    out.request(shell::WriteSetting{"onboarding_v1_step", std::to_string(kLastStep)});
    return out;
}

OnboardingUpdate arm(OnboardingState& s, om::Next) {
    if (!s.active) return OnboardingUpdate::none();
    // The sum is taken as an int and then narrowed; from 3 it gives 4, held at 3, and "3" is
    // stored again.
    s.step = std::min<uint8_t>(s.step + 1, kLastStep);
    return save_step(s);
}

OnboardingUpdate arm(OnboardingState& s, om::Back) {
    if (!s.active) return OnboardingUpdate::none();
    // The step is unsigned: taking one from 0 would wrap to 255, past the last step.
    if (s.step > 0) --s.step;
    return save_step(s);
}

OnboardingUpdate arm(OnboardingState& s, om::Skip) {
    return finish_on(s, Screen::Council);
}

OnboardingUpdate arm(OnboardingState& s, om::Finish) {
    return finish_on(s, Screen::Council);
}

OnboardingUpdate arm(OnboardingState& s, om::ConfigureBrains) {
    OnboardingUpdate out = finish_on(s, Screen::Brains);
    out.request(shell::ReloadCustomBrains{});
    return out;
}

// The state is left alone, so the guide stays up at the same step while the shell exports.
OnboardingUpdate arm(OnboardingState&, om::ExportDiagnostics) {
    OnboardingUpdate out;
    out.request(shell::ExportSupportReport{});
    return out;
}

// The trailing return type makes the lambda callable only with a message that has an `arm`
// overload.
constexpr auto kArms = [](OnboardingState& s,
                          auto&& m) -> decltype(arm(s, std::forward<decltype(m)>(m))) {
    return arm(s, std::forward<decltype(m)>(m));
};

}  // namespace

OnboardingState from_settings(bool has_database, const std::optional<std::string>& complete,
                              const std::optional<std::string>& step) {
    OnboardingState s;
    // An absent value is not equal to "true", and neither is "TRUE" or "1": all of these leave the
    // guide up.
    if (has_database && complete == std::optional<std::string>("true")) {
        s.active = false;
        return s;
    }
    if (step) {
        // A stored "2" gives step 2 and "7" gives 3. The clamp comes before the narrowing cast;
        // text that does not parse leaves the step at 0.
        if (auto n = text::parse_unsigned_decimal(*step, 255))
            s.step = static_cast<uint8_t>(std::min<uint64_t>(*n, kLastStep));
    }
    return s;
}

OnboardingUpdate onboarding_update(OnboardingState& s, OnboardingMessage m,
                                   const OnboardingContext&) {
    return kit::dispatch(s, std::move(m), kArms);
}

}  // namespace tarnvik::ui::onboarding
