// The tray on a private session bus, driven through its D-Bus interfaces as a
// notification-area host would drive it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "platform/webshell/sni_icon_linux.h"
#include "platform/webshell/sni_tray_linux.h"
#include "shell/icons.h"
#include "shell/tray.h"
#include "shell/window_commands.h"
#include "support/bus_client.h"
#include "support/dbus_session.h"
#include "support/recording_app.h"

namespace halvoren::test_support {
namespace {

using Calls = std::vector<std::string>;
// Interface names of the item object at /StatusNotifierItem and of the menu object at /MenuBar.
// The fixture's helpers use them, and so do the tests that call the bus client directly.
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";

// Reads the text of a string-typed variant without asking for its length; used only on properties
// the tray exports as strings.
std::string string_of(const Variant& v) {
    return g_variant_get_string(v.get(), nullptr);
}

// Each test gets its own private session bus. DBUS_SESSION_BUS_ADDRESS points at it, so a tray
// built in the test connects there, and a separate client connection plays the host's side of the
// calls.
class TrayOnBus : public ::testing::Test {
  protected:
    // The order is needed. The bus must run before its address goes into the environment, and the
    // environment must be set before any tray is built, since a tray connects to whatever bus that
    // variable names. A failed start ends the test through ASSERT_TRUE.
    void SetUp() override {
        auto started = test_support::DbusSession::start();
        ASSERT_TRUE(started) << started.error();
        bus_ = std::make_unique<test_support::DbusSession>(std::move(*started));
        env_ =
            std::make_unique<test_support::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        client_ = std::make_unique<BusClient>(bus_->address());
    }

    // Builds the application's trays, requires exactly one, and keeps its bus name so that item(),
    // menu() and the property helpers address it.
    void build() {
        auto built = shell::build_tray(app_);
        ASSERT_TRUE(built) << built.error();
        ASSERT_EQ(app_.trays.size(), 1u);
        name_ = app_.sni_tray().bus_name();
    }

    // Calls a method on the tray's item object, handing the parameters variant to the bus client
    // with the call.
    std::expected<Variant, std::string> item(const char* method, GVariant* parameters) {
        return client_->call(name_, "/StatusNotifierItem", item_interface, method, parameters);
    }
    // The same for the menu object, whose methods follow the dbusmenu protocol.
    std::expected<Variant, std::string> menu(const char* method, GVariant* parameters) {
        return client_->call(name_, "/MenuBar", menu_interface, method, parameters);
    }
    // Reads one item property. A failed read is recorded as a non-fatal failure and an int32 zero
    // comes back instead, so the caller still gets a variant it owns; ref_sink takes the floating
    // reference.
    Variant item_property(const char* name) {
        auto value = client_->property(name_, "/StatusNotifierItem", item_interface, name);
        EXPECT_TRUE(value) << name << ": " << value.error();
        return value ? std::move(*value) : Variant(g_variant_ref_sink(g_variant_new_int32(0)));
    }
    // The ToolTip value is (icon name, icon pixmaps, title, description) and only the title is
    // taken. &s borrows it from the variant, and it is copied into the returned string before the
    // variant is released.
    std::string tooltip_title() {
        const auto tooltip = item_property("ToolTip");
        const char* title = nullptr;
        g_variant_get(tooltip.get(), "(&sa(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
        return title;
    }
    // Asks the menu for one item's toggle-state through GetProperty, whose reply boxes the value
    // as (v); the result is -1 when the call fails.
    std::int32_t toggle_state(std::int32_t id) {
        auto reply = menu("GetProperty", g_variant_new("(is)", id, "toggle-state"));
        EXPECT_TRUE(reply) << reply.error();
        std::int32_t state = -1;
        if (reply) {
            GVariant* value = nullptr;
            g_variant_get(reply->get(), "(v)", &value);
            state = g_variant_get_int32(value);
            g_variant_unref(value);
        }
        return state;
    }
    // Sends a dbusmenu Event for the item id, with an int32 zero as its data and a zero timestamp;
    // kind defaults to clicked.
    void click(std::int32_t id, const char* kind = "clicked") {
        auto reply = menu("Event", g_variant_new("(isvu)", id, kind, g_variant_new_int32(0), 0u));
        ASSERT_TRUE(reply) << reply.error();
    }

    // Members are destroyed in reverse order: name_, then app_ with its trays, then the client,
    // the environment and last the bus. The trays and the client therefore go before the bus
    // itself stops.
    std::unique_ptr<test_support::DbusSession> bus_;
    std::unique_ptr<test_support::ScopedEnv> env_;
    std::unique_ptr<BusClient> client_;
    RecordingApp app_;
    // The bus name of the tray under test. Tests that create an SniTray themselves overwrite it so
    // the helpers reach that tray.
    std::string name_;
};

// True when name is among names; used on the watcher's list of registered items.
bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(TrayOnBus, BuildTrayPutsItemMainOnTheBusAndRegistersIt) {
    // The watcher is on the bus before the tray is built.
    Watcher watcher(bus_->address());
    build();
    // Item names take the form org.kde.StatusNotifierItem-<pid>-<n>. The tray built here is
    // expected to end in -1, and a second one in the same test in -2.
    EXPECT_EQ(name_, "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1");
    // Registration reaches the watcher asynchronously, so the test spins the main loop until the
    // watcher has it.
    EXPECT_TRUE(run_until([&] { return has(watcher.registered(), name_); }));

    EXPECT_EQ(string_of(item_property("Category")), "ApplicationStatus");
    EXPECT_EQ(string_of(item_property("Id")), "main");
    EXPECT_EQ(string_of(item_property("Status")), "Active");
    // The test program has no icon folder beside it, so no host could look the name up.
    EXPECT_EQ(string_of(item_property("IconName")), "");
    EXPECT_EQ(string_of(item_property("IconThemePath")), "");
    EXPECT_FALSE(g_variant_get_boolean(item_property("ItemIsMenu").get()));
    EXPECT_STREQ(g_variant_get_string(item_property("Menu").get(), nullptr), "/MenuBar");
    // The tooltip starts in the protected state; update_tray_status switches it later.
    EXPECT_EQ(tooltip_title(), "Halvoren \u2014 Protected");

    // The tray image at the sizes panels draw: whole at 22 px, and white on transparent at
    // every other size, with no colour at its edges.
    const auto pixmaps = item_property("IconPixmap");
    // The tray's own image, compared below with the 22 px pixmap.
    const auto image = icons::tray_image();
    std::vector<std::int32_t> sizes;
    // Each child of the IconPixmap array is (width, height, pixel bytes).
    for (std::size_t i = 0; i < g_variant_n_children(pixmaps.get()); ++i) {
        std::int32_t width = 0;
        std::int32_t height = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps.get(), i, "(ii@ay)", &width, &height, &bytes);
        gsize size = 0;
        const auto* argb =
            static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
        EXPECT_EQ(width, height);
        // Each pixel takes four bytes, so a 22 px square must carry 22 × 22 × 4 = 1936 bytes. A
        // mismatch stops the test before the loops below read past the data.
        ASSERT_EQ(size, static_cast<gsize>(width) * height * 4) << width;
        sizes.push_back(width);
        // The RGBA source and the ARGB pixmap can be equal byte for byte only when each pixel's
        // four bytes are alike, as for opaque white (all 255) and clear (all 0).
        if (width == 22) {
            EXPECT_TRUE(std::equal(argb, argb + size, image.rgba.begin()));  // white and clear
        }
        int opaque_white = 0;
        for (gsize p = 0; p < size; p += 4) {
            // In ARGB order the alpha comes first, so any pixel that is not fully clear must have
            // 255 in each colour byte.
            if (argb[p] != 0) {
                EXPECT_EQ((std::array{argb[p + 1], argb[p + 2], argb[p + 3]}),
                          (std::array<std::uint8_t, 3>{255, 255, 255}))
                    << width << " px, pixel " << p / 4;
            }
            // Only fully opaque pixels count toward the share of the square tested below.
            opaque_white += argb[p] == 255 ? 1 : 0;
        }
        // The shield covers about two thirds of the square at every size.
        EXPECT_NEAR(opaque_white / double(width * height), 313.0 / 484, 0.12) << width;
        // The shield narrows to its tip: the bottom corners stay clear.
        EXPECT_EQ(argb[(height - 1) * width * 4], 0) << width;
        // size - 4 is the alpha byte of the very last pixel.
        EXPECT_EQ(argb[size - 4], 0) << width;
        g_variant_unref(bytes);
    }
    // The pixmaps come in rising size order, and no other sizes are offered.
    EXPECT_EQ(sizes, (std::vector<std::int32_t>{16, 22, 24, 32, 48}));
}

TEST_F(TrayOnBus, TheIconNameIsOfferedOnlyWithAFolderThatHoldsIt) {
    struct Case {
        const char* theme_path;
        const char* name_offered;
    };
    // Each case creates a fresh tray in its own loop pass, and that tray goes out of scope at the
    // end of the pass.
    for (const Case& c :
         {Case{"/opt/halvoren/share/icons", "com.halvoren.app-tray"}, Case{"", ""}}) {
        webshell::TrayDescription description;
        description.id = "main";
        description.icon_name = "com.halvoren.app-tray";
        description.icon_theme_path = c.theme_path;
        auto tray = webshell::SniTray::create(app_, std::move(description));
        ASSERT_TRUE(tray) << tray.error();
        name_ = (*tray)->bus_name();
        // With a theme path the icon name is offered; with an empty one the name is withheld. The
        // path property echoes the case either way.
        EXPECT_EQ(string_of(item_property("IconName")), c.name_offered) << c.theme_path;
        EXPECT_EQ(string_of(item_property("IconThemePath")), c.theme_path);
    }
}

TEST_F(TrayOnBus, AWatcherThatAppearsLaterOrRestartsGetsTheItem) {
    build();
    // The tray is left for 50 ms with no watcher on the bus, so it starts before any watcher
    // exists.
    run_for(std::chrono::milliseconds(50));
    {
        // This watcher claims the watcher name after the tray is already up and must still get the
        // registration. Leaving the block destroys it and releases the name.
        Watcher first(bus_->address());
        EXPECT_TRUE(run_until([&] { return has(first.registered(), name_); }));
    }
    // A new watcher that claims the same name again, as after a restart, must also be registered
    // with.
    Watcher second(bus_->address());
    EXPECT_TRUE(run_until([&] { return has(second.registered(), name_); }));
}

TEST_F(TrayOnBus, PixelsGoOutAsArgbAndEachItemTakesTheNextName) {
    build();
    // Two pixels, 2 wide and 1 high, given in RGBA order.
    const std::uint8_t rgba[] = {1, 2, 3, 4, 5, 6, 7, 8};
    webshell::TrayDescription description;
    description.id = "second";
    description.image = {2, 1, rgba};
    description.menu = {{webshell::MenuEntry::Kind::Item, "x", "Save_as", true, false}};
    auto second = webshell::SniTray::create(app_, std::move(description));
    ASSERT_TRUE(second) << second.error();
    // The second item in a test takes the next counter value, -2.
    EXPECT_EQ((*second)->bus_name(),
              "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-2");

    auto pixmaps = client_->property((*second)->bus_name(), "/StatusNotifierItem", item_interface,
                                     "IconPixmap");
    ASSERT_TRUE(pixmaps) << pixmaps.error();
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps->get(), 0, "(ii@ay)", nullptr, nullptr, &bytes);
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    // Each pixel's alpha byte moves to the front: RGBA 1,2,3,4 becomes ARGB 4,1,2,3, and 5,6,7,8
    // becomes 8,5,6,7.
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + size),
              (std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7}));
    g_variant_unref(bytes);

    // An underscore is no access-key marker.
    auto label = client_->call((*second)->bus_name(), "/MenuBar", menu_interface, "GetProperty",
                               g_variant_new("(is)", 1, "label"));
    ASSERT_TRUE(label) << label.error();
    GVariant* value = nullptr;
    g_variant_get(label->get(), "(v)", &value);
    // In dbusmenu labels a single underscore marks an access key, so the tray doubles it: Save_as
    // is sent as Save__as.
    EXPECT_STREQ(g_variant_get_string(value, nullptr), "Save__as");
    g_variant_unref(value);
}

TEST_F(TrayOnBus, MenuLayoutHoldsTheSixEntriesInOrder) {
    build();
    auto version = client_->property(name_, "/MenuBar", menu_interface, "Version");
    ASSERT_TRUE(version) << version.error();
    // The menu reports version 3 of the dbusmenu protocol.
    EXPECT_EQ(g_variant_get_uint32(version->get()), 3u);

    // GetLayout starts from the root (id 0), with depth -1 for the whole tree and an empty
    // property list, which asks for every property.
    auto reply = menu("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_TRUE(reply) << reply.error();
    GVariant* root = nullptr;
    // The reply is (revision, layout); the revision is skipped and the root node kept.
    g_variant_get(reply->get(), "(u@(ia{sv}av))", nullptr, &root);
    std::int32_t root_id = -1;
    GVariant* children = nullptr;
    // A node is (id, properties, children), and each child is boxed in a variant.
    g_variant_get(root, "(ia{sv}@av)", &root_id, nullptr, &children);
    EXPECT_EQ(root_id, 0);

    struct Expected {
        std::int32_t id;
        const char* type;  // "separator", or null for an item
        const char* label;
        const char* toggle_type;
        std::int32_t toggle_state;
    };
    const Expected expected[] = {
        {1, nullptr, "Open Halvoren", nullptr, 0},
        {2, "separator", nullptr, nullptr, 0},
        {3, nullptr, "Enable VPN", "checkmark", 0},
        {4, nullptr, "Enable Protection", "checkmark", 1},
        {5, "separator", nullptr, nullptr, 0},
        {6, nullptr, "Quit", nullptr, 0},
    };
    // Exactly six children are required; a mismatch stops the test before the loop indexes past
    // them.
    ASSERT_EQ(g_variant_n_children(children), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        GVariant* boxed = g_variant_get_child_value(children, i);
        // The child is unboxed before its (id, properties, children) are read.
        GVariant* child = g_variant_get_variant(boxed);
        std::int32_t id = -1;
        GVariant* props = nullptr;
        g_variant_get(child, "(i@a{sv}av)", &id, &props, nullptr);
        EXPECT_EQ(id, e.id);
        const char* type = nullptr;
        const char* label = nullptr;
        const char* toggle_type = nullptr;
        std::int32_t toggle_state = 0;
        // An item without an enabled property counts as enabled, as in dbusmenu. enabled therefore
        // starts TRUE and is overwritten only when the property is present.
        gboolean enabled = TRUE;
        const bool has_type = g_variant_lookup(props, "type", "&s", &type);
        const bool has_label = g_variant_lookup(props, "label", "&s", &label);
        const bool has_toggle = g_variant_lookup(props, "toggle-type", "&s", &toggle_type);
        // toggle-state is read for every item but compared only for items with a toggle type; when
        // absent it stays 0.
        g_variant_lookup(props, "toggle-state", "i", &toggle_state);
        g_variant_lookup(props, "enabled", "b", &enabled);
        EXPECT_EQ(has_type, e.type != nullptr) << e.id;
        // Values are compared only when both sides have the property. A missing property is
        // reported once, by the line above, and no null string is compared.
        if (e.type != nullptr && has_type) {
            EXPECT_STREQ(type, e.type);
        }
        EXPECT_EQ(has_label, e.label != nullptr) << e.id;
        if (e.label != nullptr && has_label) {
            EXPECT_STREQ(label, e.label);
        }
        EXPECT_EQ(has_toggle, e.toggle_type != nullptr) << e.id;
        if (e.toggle_type != nullptr && has_toggle) {
            EXPECT_STREQ(toggle_type, e.toggle_type);
            EXPECT_EQ(toggle_state, e.toggle_state) << e.id;
        }
        EXPECT_TRUE(enabled) << e.id;
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);

    // Id 7 is past the six entries, so asking for its layout gets an error reply.
    EXPECT_FALSE(
        menu("GetLayout", g_variant_new("(ii@as)", 7, -1, g_variant_new_strv(nullptr, 0))));
}

TEST_F(TrayOnBus, ItemMethodsBecomeClickEventsOfTheirButton) {
    std::vector<webshell::TrayEvent> events;
    webshell::TrayDescription description;
    description.id = "main";
    // The handler sees every event of the tray and checks that the tray hands back the application
    // it was created with.
    description.on_tray_event = [&](webshell::TrayIcon& tray, const webshell::TrayEvent& event) {
        EXPECT_EQ(&tray.app(), &app_);
        events.push_back(event);
    };
    auto tray = webshell::SniTray::create(app_, std::move(description));
    ASSERT_TRUE(tray) << tray.error();
    name_ = (*tray)->bus_name();

    struct Case {
        const char* method;
        webshell::MouseButton button;
    };
    // Activate maps to the left button, SecondaryActivate to the middle one and ContextMenu to the
    // right one, each reported as a button-up click.
    const Case cases[] = {{"Activate", webshell::MouseButton::Left},
                          {"SecondaryActivate", webshell::MouseButton::Middle},
                          {"ContextMenu", webshell::MouseButton::Right}};
    for (const auto& c : cases) {
        events.clear();
        // The coordinates, including the negative y, pass through unchanged into the event's
        // position.
        ASSERT_TRUE(item(c.method, g_variant_new("(ii)", 120, -4)));
        ASSERT_EQ(events.size(), 1u) << c.method;
        EXPECT_EQ(events[0].kind, webshell::TrayEvent::Kind::Click) << c.method;
        EXPECT_EQ(events[0].button, c.button) << c.method;
        EXPECT_EQ(events[0].state, webshell::ButtonState::Up) << c.method;
        EXPECT_EQ(events[0].id, "main");
        EXPECT_EQ(events[0].position.x, 120);
        EXPECT_EQ(events[0].position.y, -4);
    }
    events.clear();
    // Scroll is answered but raises no event.
    ASSERT_TRUE(item("Scroll", g_variant_new("(is)", 3, "vertical")));
    EXPECT_TRUE(events.empty());
}

TEST_F(TrayOnBus, AHandlerThatThrowsIsLoggedAndTheTrayKeepsAnswering) {
    // Let through GLib's frames, any of these would end the process.
    const std::function<void()> failures[] = {[] { throw std::runtime_error("handler failed"); },
                                              [] { throw 42; }};
    // The same three handlers are tried once with a standard exception and once with a thrown int,
    // which no std::exception catch would take.
    for (const auto& fail : failures) {
        int calls = 0;
        webshell::TrayDescription description;
        description.id = "main";
        description.menu = {{webshell::MenuEntry::Kind::Item, "open", "Open", true, false}};
        description.on_no_host = [&](webshell::AppHandle&) {
            ++calls;
            fail();
        };
        description.on_tray_event = [&](webshell::TrayIcon&, const webshell::TrayEvent&) {
            ++calls;
            fail();
        };
        description.on_menu_event = [&](webshell::AppHandle&, const webshell::MenuEvent&) {
            ++calls;
            fail();
        };
        auto tray = webshell::SniTray::create(app_, std::move(description));
        ASSERT_TRUE(tray) << tray.error();
        name_ = (*tray)->bus_name();

        // There is no watcher on this bus, so the tray reports that no host is there.
        ASSERT_TRUE(run_until([&] { return calls == 1; }));
        // calls reaches 1 for the no-host report, 2 for Activate, 3 for the menu click and 4 for a
        // second Activate. A handler that has thrown is called again, and each call still gets its
        // reply.
        EXPECT_TRUE(item("Activate", g_variant_new("(ii)", 1, 1)));
        EXPECT_EQ(calls, 2);
        click(1);
        EXPECT_EQ(calls, 3);
        EXPECT_TRUE(item("Activate", g_variant_new("(ii)", 1, 1)));
        EXPECT_EQ(calls, 4);
        // Property reads still work after all three handlers have thrown.
        EXPECT_EQ(string_of(item_property("Id")), "main");
    }
}

TEST_F(TrayOnBus, ActivateShowsTheWindowAndTheOtherButtonsDoNot) {
    Watcher watcher(bus_->address());
    build();
    ASSERT_TRUE(item("SecondaryActivate", g_variant_new("(ii)", 1, 1)));
    ASSERT_TRUE(item("ContextMenu", g_variant_new("(ii)", 1, 1)));
    EXPECT_EQ(app_.window->calls, Calls{});
    ASSERT_TRUE(item("Activate", g_variant_new("(ii)", 1, 1)));
    // Activate asks the window to show and then to take focus; the middle and right buttons leave
    // no window calls.
    EXPECT_EQ(app_.window->calls, (Calls{"show", "focus"}));
}

TEST_F(TrayOnBus, MenuEventsOpenAndQuitWhileCheckItemsOnlyFlipTheirOwnMark) {
    Watcher watcher(bus_->address());
    build();
    // Signals are recorded from here on, so both toggles below are seen.
    client_->record_signals(name_);

    click(1);
    EXPECT_EQ(app_.window->calls, (Calls{"show", "focus"}));
    app_.window->calls.clear();

    // Enable VPN starts unchecked. One click checks it and leaves Enable Protection, already
    // checked, as it was.
    click(3);
    EXPECT_EQ(toggle_state(3), 1);
    EXPECT_EQ(toggle_state(4), 1);
    // Clicking Enable Protection unchecks it, flipping 1 to 0.
    click(4);
    EXPECT_EQ(toggle_state(4), 0);
    // A hovered event is no click and leaves the mark alone.
    click(3, "hovered");
    EXPECT_EQ(toggle_state(3), 1);
    EXPECT_EQ(app_.window->calls, Calls{});
    EXPECT_EQ(app_.exit_code, std::nullopt);

    // Two toggles produce two ItemsPropertiesUpdated signals, which arrive asynchronously.
    ASSERT_TRUE(run_until([&] { return client_->count_signals("ItemsPropertiesUpdated") == 2; }));
    // The first such signal belongs to the first toggle. find_if cannot come back empty here,
    // since two have been counted.
    const auto& first =
        std::find_if(client_->signals().begin(), client_->signals().end(), [](const Signal& s) {
            return s.member == "ItemsPropertiesUpdated";
        })->parameters;
    std::int32_t id = 0;
    GVariant* props = nullptr;
    // The signal's parameters are (updated properties, removed properties). Child 0 is the updated
    // array, and its first entry names id 3.
    GVariant* updated = g_variant_get_child_value(first.get(), 0);
    g_variant_get_child(updated, 0, "(i@a{sv})", &id, &props);
    g_variant_unref(updated);
    EXPECT_EQ(id, 3);
    std::int32_t state = -1;
    EXPECT_TRUE(g_variant_lookup(props, "toggle-state", "i", &state));
    EXPECT_EQ(state, 1);
    g_variant_unref(props);

    // A host may send several events at once; unknown ids come back as errors.
    auto group = menu("EventGroup", g_variant_new_parsed("([(1, 'clicked', <0>, uint32 0), "
                                                         "(99, 'clicked', <0>, uint32 0)],)"));
    ASSERT_TRUE(group) << group.error();
    // Printed without type annotations, the reply lists only the failed id, 99. Id 1 in the same
    // group still runs and shows the window again.
    char* errors = g_variant_print(group->get(), FALSE);
    EXPECT_STREQ(errors, "([99],)");
    g_free(errors);
    EXPECT_EQ(app_.window->calls, (Calls{"show", "focus"}));
    // A lone Event for an unknown id fails as a whole.
    EXPECT_FALSE(menu("Event", g_variant_new("(isvu)", 42, "clicked", g_variant_new_int32(0), 0u)));

    click(6);
    // Quit sets the exit code to 0.
    EXPECT_EQ(app_.exit_code, 0);
}

TEST_F(TrayOnBus, WithoutAHostAtStartTheTraySaysSoOnceAndBuildTrayShowsTheWindow) {
    enum class Area { None, WatcherWithoutHost, Host };
    struct Case {
        Area area;
        const char* label;
        Calls window_calls;
    };
    // With no watcher, or with a watcher that says no host is registered, build_tray shows the
    // window; only a host lets the window stay hidden.
    const Case cases[] = {
        {Area::None, "no watcher", {"show", "focus"}},
        {Area::WatcherWithoutHost, "a watcher without a host", {"show", "focus"}},
        {Area::Host, "a watcher with a host", {}},
    };
    for (const Case& c : cases) {
        // Each case builds into its own RecordingApp, so the trays and window calls of one case do
        // not reach the next.
        RecordingApp app;
        std::unique_ptr<Watcher> watcher;
        if (c.area != Area::None) {
            // The second argument decides what the watcher answers when asked whether a host is
            // registered.
            watcher = std::make_unique<Watcher>(bus_->address(), c.area == Area::Host);
        }
        auto built = shell::build_tray(app);
        ASSERT_TRUE(built) << built.error();
        const std::string name = app.sni_tray().bus_name();
        // Answered, a call of the tray's proves that the tray has handled what reached it
        // before: the bus and GDBus keep the order, and the watcher answered before it.
        const auto tray_handled_so_far = [&] {
            EXPECT_TRUE(client_->property(name, "/StatusNotifierItem", item_interface, "Title"));
        };
        if (c.window_calls.empty()) {
            // With a host the window must not show, so there is nothing to wait for on the window;
            // the test waits until the tray has asked about a host instead.
            EXPECT_TRUE(run_until([&] { return watcher->host_questions() > 0; })) << c.label;
            tray_handled_so_far();
        } else {
            EXPECT_TRUE(run_until([&] { return !app.window->calls.empty(); })) << c.label;
        }
        EXPECT_EQ(app.window->calls, c.window_calls) << c.label;

        // An icon that a host takes up later changes nothing about the window.
        app.window->calls.clear();
        // The first watcher must release the name before the later one can claim it; with
        // Area::None this does nothing.
        watcher.reset();
        Watcher later(bus_->address());
        EXPECT_TRUE(run_until([&] { return has(later.registered(), name); })) << c.label;
        tray_handled_so_far();
        // A registration that comes later still shows no window.
        EXPECT_EQ(app.window->calls, Calls{}) << c.label;
    }
}

TEST_F(TrayOnBus, UpdateTrayStatusChangesTheToolTipAndSaysSo) {
    build();
    client_->record_signals(name_);

    // false means at risk. The tooltip title changes, and NewToolTip plus one PropertiesChanged
    // are emitted.
    ASSERT_TRUE(shell::update_tray_status(app_, false));
    EXPECT_EQ(tooltip_title(), "Halvoren \u2014 At Risk");
    ASSERT_TRUE(run_until([&] { return client_->count_signals("NewToolTip") == 1; }));
    ASSERT_TRUE(run_until([&] { return client_->count_signals("PropertiesChanged") == 1; }));

    // Setting the same status twice succeeds each time.
    ASSERT_TRUE(shell::update_tray_status(app_, true));
    ASSERT_TRUE(shell::update_tray_status(app_, true));
    EXPECT_EQ(tooltip_title(), "Halvoren \u2014 Protected");
}

TEST_F(TrayOnBus, DroppingTheTrayTakesItOffTheBus) {
    build();
    EXPECT_TRUE(client_->has_owner(name_));
    // Clearing the trays destroys the item. Its name leaves the bus asynchronously, hence the
    // wait.
    app_.trays.clear();
    EXPECT_TRUE(run_until([&] { return !client_->has_owner(name_); }));
}

TEST_F(TrayOnBus, ATooltipThatNoHostCanSeeAnyMoreIsAFailure) {
    build();
    // The client goes first, since its destructor closes its own connection to the bus.
    client_.reset();
    bus_.reset();  // the session bus goes away under the tray
    shell::CommandStatus updated;
    // The tray learns of the closed connection in its own time, so the update is retried until it
    // fails.
    EXPECT_TRUE(run_until([&] {
        updated = shell::update_tray_status(app_, false);
        return !updated.has_value();
    }));
    // The failure text wraps GLib's connection error.
    EXPECT_EQ(updated.error(), "Failed to update tray tooltip: The connection is closed");
}

TEST(TrayPixmaps, ResampleByAreaWithColourWeightedByAlpha) {
    const std::uint8_t red_and_clear[] = {200, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t grey[] = {10, 20, 30, 40};
    const std::uint8_t row[] = {255, 255, 255, 255, 0, 0, 0, 0};
    struct Case {
        const char* label;
        webshell::RgbaImage image;
        std::uint32_t width;
        std::uint32_t height;
        std::vector<std::uint8_t> expected;
    };
    // 2x2 to 1x1: alpha averages to 255 / 4 = 63.75, rounded to 64, while colour is averaged over
    // alpha, so red stays 200 rather than 50. 2x1 to 3x1: the middle output pixel covers equal
    // parts of both source pixels, giving alpha 127.5, rounded to 128, and colour 255 from the
    // white one alone; each outer pixel falls wholly on one source pixel.
    const Case cases[] = {
        // A transparent pixel lends no black to its neighbour; it only thins the alpha.
        {"2x2 to 1x1", {2, 2, red_and_clear}, 1, 1, {200, 0, 0, 64}},
        {"1x1 to 2x2",
         {1, 1, grey},
         2,
         2,
         {10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40}},
        {"own size", {2, 1, row}, 2, 1, {255, 255, 255, 255, 0, 0, 0, 0}},
        {"2x1 to 3x1", {2, 1, row}, 3, 1, {255, 255, 255, 255, 255, 255, 255, 128, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Each case compares the whole byte vector, with RGBA in and RGBA out.
        EXPECT_EQ(webshell::sni::resample_rgba(c.image, c.width, c.height), c.expected) << c.label;
    }
    // An empty image renders to no pixmaps at the standard sizes.
    EXPECT_TRUE(webshell::sni::render_pixmaps({}, webshell::sni::pixmap_sizes).empty());
}

TEST(NoSessionBus, BuildTrayFailsWithTheBusErrorAndLeavesNoTray) {
    // The address names a socket path that does not exist, so connecting fails with that system
    // error.
    test_support::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/halvoren-bus");
    RecordingApp app;
    const auto built = shell::build_tray(app);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "Could not connect: No such file or directory");
    // A failed build leaves no tray behind.
    EXPECT_TRUE(app.trays.empty());
}

}  // namespace
}  // namespace halvoren::test_support
