#include "procedures/settings_country.h"
#include "procedures/procedures.h"
#include "procedures/station_settings.h"
#include "screen/screen.h"
#include "ui/ui_kit.h"
#include <array>
#include <cstdio>

const char COUNTRY_BANNER_TEXT[] = "KVB-Z510,Z520 B'd Test PGM Ver 2.11 ";

namespace {

constexpr const char *DEFAULT_LABEL = "Default    ";

// Banner label per stored value; null where the value has no country of its own (0 and 15
// open the next pop-up, 30 is the default item, 40 to 44 the blank items). Each names a
// country and, in brackets, its operator or the regional edition of the handset.
constexpr std::array<const char *, COUNTRY_VALUES> LABELS = {
    nullptr,          // 0: "Other Country" of the first pop-up
    "Germany (D1) ",  // 1
    "Germany (D2) ",  // 2
    "France (SFR) ",  // 3
    "France (FTM) ",  // 4
    "UK (Cellnet) ",  // 5
    "UK (Vodafone)",  // 6
    "Italy (TIM)  ",  // 7
    "Spain (Airtel)", // 8: the one 14-character label
    "Sweden (EUR) ",  // 9
    "Finland (RL) ",  // 10
    "Denmark (TDK)",  // 11
    "Norway (TEL) ",  // 12
    "Holland (PTT)",  // 13
    "Belgium (PXS)",  // 14
    nullptr,          // 15: "Other Country" of the second pop-up
    "Austria (A1) ",  // 16
    "Swiss (NATEL)",  // 17
    "Portugal(TMN)",  // 18
    "Greece (STET)",  // 19
    "Ireland (EIR)",  // 20
    "Poland (ERA) ",  // 21
    "Hungary (PAN)",  // 22
    "Czech (EUR)  ",  // 23
    "Russia (MTS) ",  // 24
    "Turkey (TCL) ",  // 25
    "Israel (ORG) ",  // 26
    "S.Africa(MTN)",  // 27
    "Egypt (MNT)  ",  // 28
    "UAE (ETS)    ",  // 29
    nullptr,          // 30: "Default Country"
    "Singapore(ST)",  // 31
    "Malaysia(CEL)",  // 32
    "Thailand(AIS)",  // 33
    "HongKong(CSL)",  // 34
    "China (CMC)  ",  // 35
    "Taiwan (CHT) ",  // 36
    "Australia(TL)",  // 37
    "NZ (BellSth) ",  // 38
    "India (ESS)  ",  // 39
    nullptr,          // 40 .. 44: blank items
    nullptr,          nullptr, nullptr, nullptr,
};

using ItemText = std::array<char, COUNTRY_ITEM_LEN + 1>;

// "  " + label, blanks to fill; no label: all blanks.
constexpr ItemText item_from_label(const char *label) {
    ItemText t{};
    for (int i = 0; i < COUNTRY_ITEM_LEN; ++i) t[i] = ' ';
    for (int i = 0; label && label[i] && i + 2 < COUNTRY_ITEM_LEN; ++i) t[i + 2] = label[i];
    t[COUNTRY_ITEM_LEN] = '\0';
    return t;
}

constexpr ItemText item_from_text(const char *text) {
    ItemText t{};
    for (int i = 0; i < COUNTRY_ITEM_LEN; ++i) t[i] = text[i];
    t[COUNTRY_ITEM_LEN] = '\0';
    return t;
}

// Item 0 of each pop-up, then the labels of its values.
constexpr const char *FIRST_ITEMS[3] = {"  Other   Country     ", "  Other  Country      ",
                                        "  Default Country     "};
constexpr int BASES[3] = {0, COUNTRY_MENU_1_BASE, COUNTRY_MENU_2_BASE};

constexpr std::array<std::array<ItemText, COUNTRY_ITEMS>, 3> make_items() {
    std::array<std::array<ItemText, COUNTRY_ITEMS>, 3> items{};
    for (int m = 0; m < 3; ++m) {
        items[m][0] = item_from_text(FIRST_ITEMS[m]);
        for (int i = 1; i < COUNTRY_ITEMS; ++i) items[m][i] = item_from_label(LABELS[BASES[m] + i]);
    }
    return items;
}

constexpr auto ITEMS = make_items();

constexpr SelectPopupMenu_s country_menu(int m) {
    SelectPopupMenu_s menu{220, 90, COUNTRY_ITEMS, 0, 15, 12, "Select Country", 0, 8, 15, 0, {}};
    for (int i = 0; i < COUNTRY_ITEMS; ++i) menu.ms[i] = ITEMS[m][i].data();
    return menu;
}

// Runs one pop-up and gives the item highlighted when it closed (Enter and Esc alike).
int choose(SelectPopupMenu_s &menu) {
    SELECTPOPUPMENU(&menu);
    return menu.cur;
}

} // namespace

SelectPopupMenu_s COUNTRYMENU = country_menu(0);
SelectPopupMenu_s COUNTRYMENU_1 = country_menu(1);
SelectPopupMenu_s COUNTRYMENU_2 = country_menu(2);

const char *country_label(int value) {
    if (value < 0 || value >= COUNTRY_VALUES || !LABELS[value]) return DEFAULT_LABEL;
    return LABELS[value];
}

void SELECTCOUNTRY() {
    const StationSettings_s &st = station_settings;
    // A value of the later pop-ups (or any value that is no item of the first) opens the first
    // pop-up on its item 0.
    const int was = st.Country();
    COUNTRYMENU.cur = was >= 0 && was < COUNTRY_ITEMS ? was : 0;
    int country = choose(COUNTRYMENU);
    if (country == 0) country = COUNTRY_MENU_1_BASE + choose(COUNTRYMENU_1);
    if (country == COUNTRY_MENU_1_BASE) country = COUNTRY_MENU_2_BASE + choose(COUNTRYMENU_2);
    st.set_Country(country);

    ui::set_colours(15, 4);
    HPRINTFPXY(COUNTRY_BANNER_X, COUNTRY_BANNER_Y, "%s%s", COUNTRY_BANNER_TEXT,
               country_label(country));
    st.save();
}
