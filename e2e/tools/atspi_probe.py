#!/usr/bin/python3
"""What a screen reader gets from a program: its accessible tree and the events it sends,
read from the AT-SPI bus of the session named by DBUS_SESSION_BUS_ADDRESS.

Each event is written to standard output as one JSON line {"event": ...}. Each line read from
descriptor 3 is a request, answered with one JSON line:
  {"tree": PID}   the tree of the application with that process id (or of the first
                  application whose name is given instead), {"tree": null} when there is none;
                  with "window": ROLE, only its windows of that role (a dialog, say: the web
                  content cannot answer while the page waits in one);
  {"apps": true}  the applications on the bus, as {"name", "pid"}.
"ready" on a line of its own says that the listeners are registered."""

import json
import os
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

EVENTS = [
    "object:text-changed",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:state-changed",
    "object:children-changed",
    "object:announcement",
]

# A node's children beyond this depth are not read: the program's tree is far shallower, and
# a cycle in a broken tree must not hang the test.
MAX_DEPTH = 60


def write(value):
    sys.stdout.write(json.dumps(value, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def safe(read, default=None):
    try:
        return read()
    except GLib.Error:
        return default


def text_of(node):
    text = safe(node.get_text_iface)
    if text is None:
        return None
    count = safe(text.get_character_count, 0)
    return safe(lambda: text.get_text(0, count))


def relations_of(node):
    found = []
    for relation in safe(node.get_relation_set, []) or []:
        kind = relation.get_relation_type().value_nick
        targets = [relation.get_target(i) for i in range(relation.get_n_targets())]
        found.append({"type": kind, "targets": [safe(t.get_name, "") for t in targets]})
    return found


def node_of(node, depth=0):
    states = safe(node.get_state_set)
    entry = {
        "role": safe(node.get_role_name, ""),
        "name": safe(node.get_name, ""),
        "description": safe(node.get_description, ""),
        "states": [s.value_nick for s in states.get_states()] if states else [],
        "text": text_of(node),
        "relations": relations_of(node),
        "attributes": safe(node.get_attributes, {}) or {},
        "children": [],
    }
    if depth < MAX_DEPTH:
        for i in range(safe(node.get_child_count, 0)):
            child = safe(lambda: node.get_child_at_index(i))
            if child is not None:
                entry["children"].append(node_of(child, depth + 1))
    return entry


def applications():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = safe(lambda: desktop.get_child_at_index(i))
        if app is not None:
            yield app


def find_application(which):
    for app in applications():
        if which == safe(app.get_process_id) or which == safe(app.get_name):
            return app
    return None


def described(node):
    return {"role": safe(node.get_role_name, ""), "name": safe(node.get_name, ""), "text": text_of(node)}


def on_event(event):
    source = event.source
    data = event.any_data
    if isinstance(data, Atspi.Accessible):
        # children-changed carries the child that came or went.
        data = described(data)
    elif not (isinstance(data, (str, int, float, bool)) or data is None):
        data = str(data)
    write(
        {
            "event": {
                "type": event.type,
                "detail1": event.detail1,
                "detail2": event.detail2,
                "data": data,
                "role": safe(source.get_role_name, "") if source else "",
                "name": safe(source.get_name, "") if source else "",
                "text": text_of(source) if source else None,
                "pid": safe(source.get_process_id) if source else None,
            }
        }
    )


def on_request(channel, condition):
    line = requests.readline()
    if not line:
        loop.quit()
        return False
    request = json.loads(line)
    if "tree" in request:
        app = find_application(request["tree"])
        if app is None:
            write({"tree": None})
        elif "window" in request:
            windows = [app.get_child_at_index(i) for i in range(safe(app.get_child_count, 0))]
            wanted = [node_of(w) for w in windows if w is not None and safe(w.get_role_name) == request["window"]]
            write({"tree": {"role": "application", "name": safe(app.get_name, ""), "children": wanted} if wanted else None})
        else:
            write({"tree": node_of(app)})
    elif "apps" in request:
        write({"apps": [{"name": safe(a.get_name, ""), "pid": safe(a.get_process_id)} for a in applications()]})
    return True


Atspi.init()
listener = Atspi.EventListener.new(on_event)
for name in EVENTS:
    listener.register(name)
loop = GLib.MainLoop()
requests = os.fdopen(3, "r")
GLib.io_add_watch(GLib.IOChannel.unix_new(3), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_request)
write("ready")
loop.run()
