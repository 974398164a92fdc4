#pragma once

#include <QRect>
#include <array>

namespace orvanta {

// The window's design: every drawn control's place and size (relative to its parent), and whether
// it is shown. The browser (WebBrowser1) is an engine without a widget, so it has no place here.
// Labels size themselves to their text; their designed widths are listed all the same.
struct DesignedControl {
    const char* name;
    QRect geometry;
    bool shown;
    bool sizesItself = false;
};

inline constexpr QRect kDesignedClientArea{311, 126, 585, 393};

inline const std::array<DesignedControl, 26> kDesignedControls = {{
    {"Label1", {8, 200, 52, 13}, true, true},   {"Label2", {8, 32, 71, 13}, true, true},
    {"Label3", {16, 432, 40, 13}, false, true}, {"Label4", {496, 448, 32, 13}, false, true},
    {"Label5", {8, 376, 17, 13}, true, true},   {"Label8", {8, 176, 261, 13}, true, true},
    {"Button1", {8, 8, 75, 25}, true},          {"Memo1", {224, 432, 265, 81}, false},
    {"Button2", {536, 504, 9, 25}, false},      {"Edit1", {16, 512, 545, 21}, false},
    {"Button3", {472, 496, 17, 25}, false},     {"filez", {8, 48, 265, 121}, true},
    {"Button4", {280, 48, 33, 25}, true},       {"Button5", {280, 80, 33, 25}, true},
    {"Button6", {128, 192, 73, 25}, true},      {"Memo2", {8, 224, 273, 137}, true},
    {"Button7", {320, 16, 75, 25}, true},       {"ListBox1", {576, 384, 17, 17}, false},
    {"Button8", {400, 16, 129, 25}, true},      {"GroupBox1", {320, 152, 257, 217}, true},
    {"Memo3", {8, 16, 241, 193}, true},         {"GroupBox2", {320, 48, 257, 97}, true},
    {"Label6", {8, 32, 25, 13}, true, true},    {"Gauge1", {8, 48, 241, 25}, true},
    {"Label7", {8, 16, 42, 13}, true, true},    {"Button9", {208, 192, 73, 25}, true},
}};

} // namespace orvanta
