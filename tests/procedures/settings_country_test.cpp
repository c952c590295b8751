// Country selection: the three chained pop-ups, the stored values, the banner and the save.
#include "platform/keys.h"
#include "procedures/procedures.h"
#include "procedures/settings_country.h"
#include "settings_fixture.h"
#include <string>
#include <vector>

using namespace plat;

namespace {

std::string banner_of(const char *label) {
    return std::string(COUNTRY_BANNER_TEXT) + label;
}

class CountryTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        fresh_case();
    }
    // Pop-ups as at program start, nothing saved or drawn yet.
    void fresh_case() {
        // The menus are globals that keep their last item from one call to the next. Without this
        // reset a key path would start counting from wherever an earlier case had left the
        // highlight.
        COUNTRYMENU.cur = COUNTRYMENU_1.cur = COUNTRYMENU_2.cur = 0;
        fields_ = Fields{};
        saves_.clear();
        clear_texts();
    }
    // The entries drawn highlighted, in order.
    std::vector<std::string> highlighted() const {
        std::vector<std::string> out;
        // Entry text starts 7 right of the pop-up's left edge: 220 + 7 = 227. The colours 15 on 0
        // keep out the title (15 on 12) and the banner (15 on 4).
        for (const DrawnText &t : texts())
            if (t.fg == 15 && t.bg == 0 && t.x == 227) out.push_back(t.text);
        return out;
    }
    // A failed ASSERT_NE returns from this helper only; the calling test goes on with its next
    // check.
    void expect_banner(const std::string &label) {
        const DrawnText *t = find_text(banner_of(label.c_str()));
        ASSERT_NE(t, nullptr) << label;
        EXPECT_EQ(t->x, 35);
        EXPECT_EQ(t->y, 8);
        EXPECT_EQ(t->fg, 15);
        EXPECT_EQ(t->bg, 4);
    }
};

struct PathCase {
    const char *what;
    // Decides where the first pop-up opens: 5 opens it on item 5, while 20 or 44 lie beyond its
    // items and open it on item 0.
    int16_t before;        // the field when the item is chosen
    std::vector<int> keys; // through every pop-up
    int stored;
    const char *label;
};

// The stored value is the pop-up's base (0, 15 or 30) plus the item. Item 0 of the first two
// pop-ups leads on to the next one, and in the third it is stored as 30. Enter, five Downs, Enter
// thus gives 15 + 5 = 20. For the first blank item, PgDn goes to item 14 and four Ups to item 10,
// so 30 + 10 = 40.
const PathCase PATHS[] = {
    {"first pop-up, Enter", 0, {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER}, 3, "France (SFR) "},
    {"first pop-up, Esc keeps the highlighted item", 5, {KEY_ESC}, 5, "UK (Cellnet) "},
    {"first pop-up, last item", 0, {KEY_PGDN, KEY_ENTER}, 14, "Belgium (PXS)"},
    {"second pop-up",
     0,
     {KEY_ENTER, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER},
     20,
     "Ireland (EIR)"},
    {"item 0 of the third pop-up", 0, {KEY_ENTER, KEY_ENTER, KEY_ENTER}, 30, "Default    "},
    {"named item of the third pop-up",
     0,
     {KEY_ENTER, KEY_ENTER, KEY_DOWN, KEY_ENTER},
     31,
     "Singapore(ST)"},
    {"last named item of the third pop-up",
     0,
     {KEY_ENTER, KEY_ENTER, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN,
      KEY_DOWN, KEY_DOWN, KEY_ENTER},
     39,
     "India (ESS)  "},
    {"first blank item",
     0,
     {KEY_ENTER, KEY_ENTER, KEY_PGDN, KEY_UP, KEY_UP, KEY_UP, KEY_UP, KEY_ENTER},
     40,
     "Default    "},
    {"last blank item, left with Esc", 0, {KEY_ESC, KEY_ESC, KEY_PGDN, KEY_ESC}, 44, "Default    "},
    {"a value of the second pop-up opens the first on item 0",
     20,
     {KEY_DOWN, KEY_ENTER},
     1,
     "Germany (D1) "},
    {"a value of the third pop-up opens the first on item 0",
     44,
     {KEY_UP, KEY_ENTER},
     14,
     "Belgium (PXS)"},
};

TEST_F(CountryTest, EachPathStoresItsValueShowsItsBannerAndSavesOnce) {
    for (const PathCase &c : PATHS) {
        fresh_case();
        // Has to follow fresh_case(), which sets the field back to 0.
        fields_.country = c.before;
        for (int k : c.keys) keys_.keys.push_back(k);
        SELECTCOUNTRY();
        EXPECT_EQ(fields_.country, c.stored) << c.what;
        expect_banner(c.label);
        // ASSERT rather than EXPECT, as the next line indexes saves_[0].
        ASSERT_EQ(saves_.size(), 1u) << c.what;
        EXPECT_EQ(saves_[0].country, c.stored) << c.what;
        // Keys left over would mean that fewer pop-ups opened than the path was written for.
        EXPECT_TRUE(keys_.keys.empty()) << c.what;
    }
}

TEST_F(CountryTest, EachPopUpOpensWithItsOwnItemZero) {
    type({KEY_ENTER, KEY_ENTER, KEY_ENTER});
    SELECTCOUNTRY();
    // The first two entries differ only in their blanks, which is what tells the first pop-up from
    // the second here.
    EXPECT_EQ(highlighted(),
              (std::vector<std::string>{"  Other   Country     ", "  Other  Country      ",
                                        "  Default Country     "}));
    EXPECT_TRUE(shown("Select Country"));
}

TEST_F(CountryTest, ValueTwentyOpensTheFirstPopUpOnItemZero) {
    fields_.country = 20;
    type({KEY_ESC, KEY_ESC, KEY_ESC});
    SELECTCOUNTRY();
    // item 0 of the first pop-up is the first entry drawn highlighted (x1 + 7, y1 + 33)
    const DrawnText *first = nullptr;
    for (const DrawnText &t : texts())
        if (t.fg == 15 && t.bg == 0) {
            first = &t;
            break;
        }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text, "  Other   Country     ");
    EXPECT_EQ(first->x, 227);
    EXPECT_EQ(first->y, 123);
    EXPECT_EQ(fields_.country, 30); // Esc through all three item 0s
}

TEST_F(CountryTest, TheLaterPopUpsReopenOnTheirLastItem) {
    // Enter on item 0 opens the second pop-up, and two Downs reach its item 2: 15 + 2 = 17.
    type({KEY_ENTER, KEY_DOWN, KEY_DOWN, KEY_ENTER});
    SELECTCOUNTRY();
    EXPECT_EQ(fields_.country, 17);
    // Drops the first call's entries so that highlighted() sees the second call alone. saves_ is
    // left as it is, hence the two saves expected at the end.
    clear_texts();
    // 17 is no item of the first pop-up: it opens on item 0; the second on its item 2 again
    type({KEY_ENTER, KEY_ENTER});
    SELECTCOUNTRY();
    EXPECT_EQ(fields_.country, 17);
    EXPECT_EQ(highlighted(),
              (std::vector<std::string>{"  Other   Country     ", "  Swiss (NATEL)       "}));
    EXPECT_EQ(saves_.size(), 2u);
}

TEST_F(CountryTest, PopUpsStandAtTheirPlaceAndEraseThemselves) {
    type({KEY_ESC});
    // With a named item highlighted, Esc ends the selection in the first pop-up. On item 0 it
    // would lead on to the second, and one key would not be enough.
    fields_.country = 1;
    SELECTCOUNTRY();
    // 220 + 8 x 22 + 13 = 409, 90 + 16 x 15 + 39 = 369; erased to colour 0 when closed
    for (int x : {220, 300, 409})
        for (int y : {90, 200, 369}) EXPECT_EQ(px(x, y), 0) << x << "," << y;
    // The list of drawn texts still holds the title after its pixels have been erased.
    const DrawnText *title = find_text("Select Country");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->fg, 15);
    EXPECT_EQ(title->bg, 12);
    EXPECT_EQ(title->y, 101);
}

// The labels name the items' countries: item text = two blanks, the label, blanks to 22.
TEST(CountryTable, LabelsMatchTheirItemsAndOtherValuesAreDefault) {
    const SelectPopupMenu_s *menus[3] = {&COUNTRYMENU, &COUNTRYMENU_1, &COUNTRYMENU_2};
    const int bases[3] = {0, COUNTRY_MENU_1_BASE, COUNTRY_MENU_2_BASE};
    int fourteen = 0, named = 0;
    for (int m = 0; m < 3; ++m) {
        const SelectPopupMenu_s &menu = *menus[m];
        EXPECT_EQ(menu.x, 220);
        EXPECT_EQ(menu.y, 90);
        EXPECT_EQ(menu.no, 15);
        EXPECT_STREQ(menu.ts, "Select Country");
        EXPECT_EQ(std::vector<int>({menu.ttc, menu.tbc, menu.mtc, menu.mbc, menu.rmtc, menu.rmbc}),
                  std::vector<int>({15, 12, 0, 8, 15, 0}));
        for (int i = 0; i < COUNTRY_ITEMS; ++i) {
            const std::string item = menu.ms[i];
            EXPECT_EQ(item.size(), 22u) << m << "/" << i;
            const int value = bases[m] + i;
            const std::string label = country_label(value);
            // Item 0 names no country in any of the menus, and items 10 to 14 of the third are
            // blank (values 40 to 44).
            const bool has_country = i > 0 && !(m == 2 && i >= 10);
            if (!has_country) {
                EXPECT_EQ(label, "Default    ") << value;
                if (i > 0) {
                    EXPECT_EQ(item, std::string(22, ' ')) << value;
                }
                continue;
            }
            ++named;
            // Labels are 13 characters wide, blanks included, but for a single one of 14, which is
            // counted here and checked after the loops.
            if (label.size() == 14) {
                ++fourteen;
            } else {
                EXPECT_EQ(label.size(), 13u) << value;
            }
            EXPECT_NE(label.find('('), std::string::npos) << value;
            EXPECT_NE(label.find(')'), std::string::npos) << value;
            // Rebuilds the item from its label: 2 blanks + 13 characters + 7 blanks = 22.
            std::string expected = "  " + label;
            expected.resize(22, ' ');
            EXPECT_EQ(item, expected) << value;
        }
    }
    // 14 items each in the first two pop-ups and 9 in the third: 14 + 14 + 9 = 37.
    EXPECT_EQ(named, 37);
    EXPECT_EQ(fourteen, 1);
    EXPECT_STREQ(country_label(0), "Default    ");
    // 15 is item 0 of the second pop-up, while -1 and 45 lie just outside the range of the three
    // menus, 0 to 44.
    EXPECT_STREQ(country_label(15), "Default    ");
    EXPECT_STREQ(country_label(-1), "Default    ");
    EXPECT_STREQ(country_label(45), "Default    ");
    EXPECT_STREQ(COUNTRYMENU.ms[0], "  Other   Country     ");
    EXPECT_STREQ(COUNTRYMENU_1.ms[0], "  Other  Country      ");
    EXPECT_STREQ(COUNTRYMENU_2.ms[0], "  Default Country     ");
}

} // namespace
