// corvane-probe skin: colour texts, one external skin's check, the skins folder's listing and
// what a window would draw with for a configured skin.
#include <fmt/format.h>

#include <cmath>
#include <ostream>

#include "tools/probe/probe.h"
#include "ui/skins/skin_colors.h"
#include "ui/skins/skin_file.h"
#include "ui/skins/skin_resolution.h"

namespace {

constexpr const char* kSkinUsage =
    "skin color <text> | skin check <skins-folder> <id> | skin list [<skins-folder>] | "
    "skin resolve <id> [--layout L] [--theme T] [--skins DIR]";

// Alpha comes last, after red, green and blue. Channel bytes 255, 128, 0 and 255 give "#FF8000FF".
std::string hex(orvelui::ColorF c) {
    return fmt::format("#{:02X}{:02X}{:02X}{:02X}", skins::ChannelToByte(c.r), skins::ChannelToByte(c.g),
                       skins::ChannelToByte(c.b), skins::ChannelToByte(c.a));
}

int color(const probe::Args& args, std::ostream& out) {
    // No text parses to a NaN alpha, so it marks the fallback.
    const orvelui::ColorF c = skins::ParseColorString(args[1], {0, 0, 0, NAN});
    // NaN is unequal even to itself, so the marker can be found only with isnan, never with a
    // comparison.
    if (std::isnan(c.a))
        out << "fallback\n";
    else
        out << fmt::format("rgba({}, {}, {}, {:.3f})\n", skins::ChannelToByte(c.r), skins::ChannelToByte(c.g),
                           skins::ChannelToByte(c.b), c.a);
    // The fallback also counts as an answer: both outcomes return 0, and a caller has to read the
    // output to tell them apart.
    return 0;
}

// Only a skin that cannot be loaded gives status 1, with the loader's message on the error stream.
// Warnings follow "ok" on the normal output and leave the status at 0.
int check(const probe::Args& args, std::ostream& out, std::ostream& err) {
    std::string message;
    const auto skin = skins::load_skin_file(args[1], args[2], &message);
    if (!skin) {
        err << message << '\n';
        return 1;
    }
    out << "ok\n";
    for (const std::string& warning : skin->warnings) out << "warning " << warning << '\n';
    return 0;
}

int list(const std::filesystem::path& folder, std::ostream& out) {
    const skins::SkinCatalogue catalogue = skins::scan_skins_folder(folder);
    for (const skins::SkinManifest& skin : catalogue.skins) out << "skin " << skin.id << ' ' << skin.name << '\n';
    // Problems found in the folder are part of the listing, so they go to the normal output and do
    // not change the status.
    for (const auto& [name, message] : catalogue.problems) out << "problem " << name << ' ' << message << '\n';
    return 0;
}

int resolve(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    std::string layout = "vertical";
    std::string theme = "dark";
    std::filesystem::path folder = data.skins_folder();
    // Options come in pairs of name and value, hence the step of two. In "resolve x --layout" the
    // option sits at index 2 of 3 arguments, so i + 1 equals the size and the usage is printed.
    for (std::size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 == args.size()) {
            err << "usage: corvane-probe " << kSkinUsage << '\n';
            return 2;
        }
        if (args[i] == "--layout" && (args[i + 1] == "horizontal" || args[i + 1] == "vertical"))
            layout = args[i + 1];
        else if (args[i] == "--theme" && (args[i + 1] == "dark" || args[i + 1] == "light"))
            theme = args[i + 1];
        else if (args[i] == "--skins")
            folder = args[i + 1];
        else {
            // A known option with a value outside its list also ends up here, which is why the
            // value is printed too: "--layout diagonal" is reported whole.
            err << "unknown option " << args[i] << ' ' << args[i + 1] << '\n';
            return 2;
        }
    }
    const skins::ResolvedSkin skin = skins::resolve_window_skin(folder, args[1], layout, theme);
    const bool light = theme == "light";
    // This points into skin, which must stay alive and unchanged until the colours are resolved.
    // It is null when no external skin was found, and then there are no overrides to pass on.
    const skins::CandidateSkinColors* overrides =
        skin.external ? (light ? &skin.external->light : &skin.external->dark) : nullptr;
    const skins::SkinBaseColors colors = skins::ResolveSkinBaseColors(skin.base, light, "auto", overrides);
    // An external skin's radius wins only if it sets one, otherwise the base skin's is used.
    // Neither may have one, and then a dash is printed below.
    const std::optional<double> radius =
        skin.external && skin.external->corner_radius_dip ? skin.external->corner_radius_dip : skin.base.corner_radius_dip;
    out << fmt::format("base={} external={}\n", skin.base.id, skin.external ? skin.external->id : "-");
    out << fmt::format("page_arrows={} fit_content={} expand_panel={}\n", skin.page_arrows, skin.fit_content,
                       skin.expand_panel);
    out << fmt::format("background={} border={} text={} candidate_text={} preedit_text={}\n", hex(colors.background),
                       hex(colors.border), hex(colors.text), hex(colors.candidate_text), hex(colors.preedit_text));
    out << (radius ? fmt::format("corner_radius_dip={}\n", *radius) : std::string("corner_radius_dip=-\n"));
    return 0;
}

// Each verb is taken only with a fitting number of arguments, the verb itself included, and
// anything else falls through to the usage and status 2. Only resolve has no upper limit, because
// it checks its options itself.
int skin_command(const probe::Args& args, const app::DataPaths& data, std::ostream& out, std::ostream& err) {
    const std::string verb = args.empty() ? "" : args[0];
    if (verb == "color" && args.size() == 2) return color(args, out);
    if (verb == "check" && args.size() == 3) return check(args, out, err);
    if (verb == "list" && args.size() <= 2) return list(args.size() == 2 ? std::filesystem::path(args[1]) : data.skins_folder(), out);
    if (verb == "resolve" && args.size() >= 2) return resolve(args, data, out, err);
    err << "usage: corvane-probe " << kSkinUsage << '\n';
    return 2;
}

}  // namespace

PROBE_COMMAND(skin, kSkinUsage, skin_command);
