/*
 * Exposes a flat list of menu entries over D-Bus as the dbusmenu interface and reports which entry
 * was clicked. `export_on` registers the object with one static vtable, whose two callbacks
 * dispatch by name through the tables of dbus_members_linux.h to one member function per method or
 * property. Items are numbered by position: 0 is the root and entry i sits at id i+1, so
 * `has_item` bounds every id before `entries_` is indexed. Clicks are not acted on inside the
 * method call. `deliver` returns a closure that answer_call runs after the reply is sent, and it
 * flips check marks, emits the update and then calls the handler.
 */
#include "platform/webshell/dbusmenu_menu_linux.h"

#include <string_view>
#include <utility>

#include "dbus_interfaces.h"

namespace halvoren::platform::webshell::dbusmenu {

namespace {

constexpr const char* interface_name = "com.canonical.dbusmenu";
constexpr std::int32_t root_id = 0;
// The layout never changes once exported, so it keeps its first revision.
constexpr std::uint32_t layout_revision = 1;

// dbusmenu reads a single underscore as an access-key marker; our labels carry none.
std::string escape_label(std::string_view label) {
    std::string escaped;
    escaped.reserve(label.size());
    // Each underscore is doubled so that it shows literally: "Save_As" becomes "Save__As".
    for (char c : label) {
        escaped += c;
        if (c == '_') {
            escaped += '_';
        }
    }
    return escaped;
}

// Each string is borrowed ("&s") only long enough to be copied, so the vector outlives `array`.
std::vector<std::string> read_strings(GVariant* array) {
    std::vector<std::string> strings;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const char* s = nullptr;
    while (g_variant_iter_next(&iter, "&s", &s)) {
        strings.emplace_back(s);
    }
    return strings;
}

std::vector<std::int32_t> read_ids(GVariant* array) {
    std::vector<std::int32_t> ids;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    std::int32_t id = 0;
    while (g_variant_iter_next(&iter, "i", &id)) {
        ids.push_back(id);
    }
    return ids;
}

GVariant* id_array(const std::vector<std::int32_t>& ids) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("ai"));
    for (std::int32_t id : ids) {
        g_variant_builder_add(&builder, "i", id);
    }
    return g_variant_builder_end(&builder);
}

bool wanted(const std::vector<std::string>& names, std::string_view name) {
    // An empty list of names means that every property is wanted.
    if (names.empty()) {
        return true;
    }
    for (const auto& n : names) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

std::unexpected<dbus::Failure> unknown_item(std::int32_t id) {
    return std::unexpected(
        dbus::Failure{G_DBUS_ERROR_INVALID_ARGS, "No menu item with id " + std::to_string(id)});
}

}  // namespace

Menu::Menu(GDBusConnection* connection, std::string path, std::vector<MenuEntry> entries,
           Chosen on_chosen)
    : connection_(connection),
      path_(std::move(path)),
      entries_(std::move(entries)),
      on_chosen_(std::move(on_chosen)) {}

std::expected<std::unique_ptr<Menu>, std::string> Menu::export_on(GDBusConnection* connection,
                                                                  const std::string& path,
                                                                  std::vector<MenuEntry> entries,
                                                                  Chosen on_chosen) {
    // The menu is built before registration because its address is the user data every callback
    // receives; if registration fails, the unique_ptr deletes it and the destructor finds
    // registration_ still 0.
    std::unique_ptr<Menu> menu(
        new Menu(connection, path, std::move(entries), std::move(on_chosen)));

    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(dbus::dbusmenu_xml, &error);
    if (node == nullptr) {
        std::string text = error->message;
        g_error_free(error);
        return std::unexpected(text);
    }
    // One static table serves every menu, and the `self` pointer tells the menus apart; the empty
    // third slot means no property can be set.
    static const GDBusInterfaceVTable vtable = {
        &Menu::on_method_call, &Menu::on_get_property, nullptr, {}};
    menu->registration_ = g_dbus_connection_register_object(
        connection, path.c_str(), node->interfaces[0], &vtable, menu.get(), nullptr, &error);
    // The node is released on both paths once registration has been tried.
    g_dbus_node_info_unref(node);
    if (menu->registration_ == 0) {
        std::string text = error->message;
        g_error_free(error);
        return std::unexpected(text);
    }
    return menu;
}

Menu::~Menu() {
    if (registration_ != 0) {
        g_dbus_connection_unregister_object(connection_, registration_);
    }
}

bool Menu::has_item(std::int32_t id) const {
    // Valid ids run from 0 to the entry count: with 3 entries, 0 to 3 pass and -1 or 4 fail. Every
    // method checks this before properties, layout or clicked index entries_[id - 1].
    return id >= root_id && static_cast<std::size_t>(id) <= entries_.size();
}

GVariant* Menu::properties(std::int32_t id, const std::vector<std::string>& names) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // Each value is built before the filter is applied, so an unwanted one is still a floating
    // reference, and sinking then unrefing it frees it.
    auto add = [&](const char* name, GVariant* value) {
        if (wanted(names, name)) {
            g_variant_builder_add(&builder, "{sv}", name, value);
        } else {
            g_variant_unref(g_variant_ref_sink(value));
        }
    };
    // The root carries only children-display, which marks its entries as a submenu.
    if (id == root_id) {
        add("children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&builder);
    }
    const MenuEntry& entry = entries_[static_cast<std::size_t>(id - 1)];
    // A separator reports nothing but its type: no label and no enabled flag.
    if (entry.kind == MenuEntry::Kind::Separator) {
        add("type", g_variant_new_string("separator"));
        return g_variant_builder_end(&builder);
    }
    add("label", g_variant_new_string(escape_label(entry.label).c_str()));
    add("enabled", g_variant_new_boolean(entry.enabled));
    // Only check items carry toggle properties, and toggle-state is 1 when checked and 0
    // otherwise.
    if (entry.kind == MenuEntry::Kind::CheckItem) {
        add("toggle-type", g_variant_new_string("checkmark"));
        add("toggle-state", g_variant_new_int32(entry.checked ? 1 : 0));
    }
    return g_variant_builder_end(&builder);
}

GVariant* Menu::layout(std::int32_t id, std::int32_t depth,
                       const std::vector<std::string>& names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // The entries are the root's only children; a depth of -1 means all levels.
    if (id == root_id && depth != 0) {
        // Each child gets depth - 1 but, not being the root, never adds children of its own, so
        // every depth other than 0 yields the same two-level tree.
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            g_variant_builder_add(&children, "v",
                                  layout(static_cast<std::int32_t>(i + 1), depth - 1, names));
        }
    }
    // Passing the builder's address makes g_variant_new end it and use the resulting array as the
    // children.
    return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
}

std::optional<MenuEvent> Menu::clicked(std::int32_t id) {
    if (id == root_id) {
        return std::nullopt;
    }
    MenuEntry& entry = entries_[static_cast<std::size_t>(id - 1)];
    // Clicks on the root, on a separator or on a disabled entry yield no event.
    if (entry.kind == MenuEntry::Kind::Separator || !entry.enabled) {
        return std::nullopt;
    }
    if (entry.kind == MenuEntry::Kind::CheckItem) {
        // A check item flips its own mark, as a native menu's does.
        entry.checked = !entry.checked;
        GVariantBuilder updated;
        g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
        // Only toggle-state is sent, since it is the one property that changed; the second array,
        // of removed properties, is empty.
        g_variant_builder_add(&updated, "(i@a{sv})", id, properties(id, {"toggle-state"}));
        g_dbus_connection_emit_signal(
            connection_, nullptr, path_.c_str(), interface_name, "ItemsPropertiesUpdated",
            g_variant_new("(a(ia{sv})@a(ias))", &updated,
                          g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)),
            nullptr);
    }
    // The event carries the entry's own id, not its dbusmenu number.
    return MenuEvent{entry.id};
}

void Menu::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                          const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, void* self) noexcept {
    static constexpr dbus::Method<Menu> methods[] = {
        {"GetLayout", &Menu::get_layout},
        {"GetGroupProperties", &Menu::get_group_properties},
        {"GetProperty", &Menu::get_property},
        {"Event", &Menu::event},
        {"EventGroup", &Menu::event_group},
        {"AboutToShow", &Menu::about_to_show},
        {"AboutToShowGroup", &Menu::about_to_show_group},
    };
    // answer_call looks the method up in the table above and answers the invocation exactly once.
    dbus::answer_call(*static_cast<Menu*>(self), methods, method, parameters, invocation);
}

GVariant* Menu::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                const char* property, GError** error, void* self) noexcept {
    static constexpr dbus::Property<Menu> properties[] = {
        {"Version", [](const Menu&) { return g_variant_new_uint32(3); }},
        {"TextDirection", [](const Menu&) { return g_variant_new_string("ltr"); }},
        {"Status", [](const Menu&) { return g_variant_new_string("normal"); }},
        {"IconThemePath", [](const Menu&) { return g_variant_new_strv(nullptr, 0); }},
    };
    return dbus::read_property(*static_cast<const Menu*>(self), properties, property, error);
}

dbus::Answer Menu::get_layout(GVariant* parameters) {
    std::int32_t parent = 0;
    std::int32_t depth = 0;
    GVariant* names = nullptr;
    // The names array is taken boxed (@as) so that it can be read and then released; parent and
    // depth are copied out.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    const auto property_names = read_strings(names);
    g_variant_unref(names);
    if (!has_item(parent)) {
        return unknown_item(parent);
    }
    // The reply carries no follow-up, so reading a layout never changes a mark or calls the
    // handler.
    return dbus::Reply{
        g_variant_new("(u@(ia{sv}av))", layout_revision, layout(parent, depth, property_names))};
}

dbus::Answer Menu::get_group_properties(GVariant* parameters) {
    GVariant* ids_value = nullptr;
    GVariant* names_value = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids_value, &names_value);
    auto ids = read_ids(ids_value);
    const auto names = read_strings(names_value);
    g_variant_unref(ids_value);
    g_variant_unref(names_value);
    // An empty id list means every item: with 2 entries it becomes 0, 1 and 2.
    if (ids.empty()) {
        for (std::size_t id = 0; id <= entries_.size(); ++id) {
            ids.push_back(static_cast<std::int32_t>(id));
        }
    }
    GVariantBuilder result;
    g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
    // Unknown ids are skipped rather than failing the call, so the result can be shorter than the
    // request.
    for (std::int32_t id : ids) {
        if (has_item(id)) {
            g_variant_builder_add(&result, "(i@a{sv})", id, properties(id, names));
        }
    }
    return dbus::Reply{g_variant_new("(a(ia{sv}))", &result)};
}

dbus::Answer Menu::get_property(GVariant* parameters) {
    std::int32_t id = 0;
    const char* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    if (!has_item(id)) {
        return unknown_item(id);
    }
    // The properties come back as a floating dictionary filtered to this one name; it is sunk to
    // be owned, searched and then freed. The lookup returns its own reference, so `value` survives
    // that unref.
    GVariant* props = g_variant_ref_sink(properties(id, {name}));
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    g_variant_unref(props);
    // Asking for label on a separator, or for toggle-state on a plain item, ends here.
    if (value == nullptr) {
        return std::unexpected(
            dbus::Failure{G_DBUS_ERROR_INVALID_ARGS,
                          "Menu item " + std::to_string(id) + " has no property " + name});
    }
    // The (v) tuple takes its own reference to `value`, so this one is dropped next.
    GVariant* reply = g_variant_new("(v)", value);
    g_variant_unref(value);
    return dbus::Reply{reply};
}

dbus::Answer Menu::event(GVariant* parameters) {
    std::int32_t id = 0;
    const char* kind = nullptr;
    // Null targets skip the event's data and timestamp; only the id and kind are used.
    g_variant_get(parameters, "(i&svu)", &id, &kind, nullptr, nullptr);
    if (!has_item(id)) {
        return unknown_item(id);
    }
    // The reply has no out-arguments, and the click is acted on only after it is sent, through the
    // closure.
    return dbus::Reply{nullptr, deliver({{id, kind}})};
}

dbus::Answer Menu::event_group(GVariant* parameters) {
    GVariantIter* iter = nullptr;
    g_variant_get(parameters, "(a(isvu))", &iter);
    std::vector<Event> events;
    std::vector<std::int32_t> unknown;
    std::int32_t id = 0;
    const char* kind = nullptr;
    // One pass splits known ids from unknown ones; `kind` points into the iterator's current value
    // and is copied into the Event's string.
    while (g_variant_iter_next(iter, "(i&svu)", &id, &kind, nullptr, nullptr)) {
        if (has_item(id)) {
            events.push_back({id, kind});
        } else {
            unknown.push_back(id);
        }
    }
    g_variant_iter_free(iter);
    // The group fails only when nothing in it is known, and the error names the first unknown id.
    // An empty group and every mixed group succeed, and the reply returns the unknown ids.
    if (events.empty() && !unknown.empty()) {
        return unknown_item(unknown.front());
    }
    return dbus::Reply{g_variant_new("(@ai)", id_array(unknown)), deliver(std::move(events))};
}

std::function<void()> Menu::deliver(std::vector<Event> events) {
    // The closure captures `this`, so the menu must still exist when it runs; answer_call runs it
    // right after the reply.
    return [this, events = std::move(events)] {
        // Marks flip first; the handler runs last and may end the program, so nothing
        // of this menu is touched after it.
        std::vector<MenuEvent> chosen;
        for (const auto& event : events) {
            // Only "clicked" events act; events of every other kind are dropped.
            if (event.kind == "clicked") {
                if (auto menu_event = clicked(event.id)) {
                    chosen.push_back(std::move(*menu_event));
                }
            }
        }
        // The handler is copied so that it stays alive even if calling it destroys this menu and
        // its on_chosen_.
        const Chosen handler = on_chosen_;
        for (const auto& menu_event : chosen) {
            if (handler) {
                handler(menu_event);
            }
        }
    };
}

dbus::Answer Menu::about_to_show(GVariant* parameters) {
    std::int32_t id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!has_item(id)) {
        return unknown_item(id);
    }
    // Always false: the layout never changes, so there is nothing to refresh before the menu is
    // shown.
    return dbus::Reply{g_variant_new("(b)", FALSE)};
}

dbus::Answer Menu::about_to_show_group(GVariant* parameters) {
    GVariant* ids_value = nullptr;
    g_variant_get(parameters, "(@ai)", &ids_value);
    std::vector<std::int32_t> unknown;
    for (std::int32_t id : read_ids(ids_value)) {
        if (!has_item(id)) {
            unknown.push_back(id);
        }
    }
    g_variant_unref(ids_value);
    // The first array, of items needing an update, is always empty; the second lists the requested
    // ids that are not in the menu.
    return dbus::Reply{g_variant_new("(@ai@ai)", id_array({}), id_array(unknown))};
}

}  // namespace halvoren::platform::webshell::dbusmenu
