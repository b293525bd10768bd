#!/usr/bin/python3
"""A polkit authentication agent for one process, whose user answers every dialog one way.

  dismiss         the dialog is closed: polkit's Cancelled error, as a desktop agent sends
  wrong-password  a wrong password goes through polkit's real helper and PAM

Registers with polkitd for the process PID (with its start time, which polkitd matches
too), writes the action id and message of each dialog it is asked to show to RECORD, and
prints "ready" once polkitd knows it.

usage: authentication_agent.py dismiss|wrong-password PID RECORD
"""
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("Polkit", "1.0")
gi.require_version("PolkitAgent", "1.0")
from gi.repository import Gio, GLib, Polkit, PolkitAgent  # noqa: E402

AGENT_PATH = "/com/halvoren/test/AuthenticationAgent"
INTERFACE = """<node><interface name="org.freedesktop.PolicyKit1.AuthenticationAgent">
  <method name="BeginAuthentication">
    <arg type="s" name="action_id" direction="in"/><arg type="s" name="message" direction="in"/>
    <arg type="s" name="icon_name" direction="in"/><arg type="a{ss}" name="details" direction="in"/>
    <arg type="s" name="cookie" direction="in"/>
    <arg type="a(sa{sv})" name="identities" direction="in"/>
  </method>
  <method name="CancelAuthentication"><arg type="s" name="cookie" direction="in"/></method>
</interface></node>"""


def main():
    mode, pid, record = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    sessions = []  # kept alive until they complete

    def wrong_password(cookie, identities, invocation):
        _kind, details = identities[0]
        session = PolkitAgent.Session.new(Polkit.UnixUser.new(details["uid"]), cookie)
        session.connect("request", lambda s, _request, _echo: s.response("not the password"))
        session.connect("completed", lambda _s, _gained: invocation.return_value(None))
        sessions.append(session)
        session.initiate()

    def called(_connection, _sender, _path, _interface, method, params, invocation):
        if method != "BeginAuthentication":
            invocation.return_value(None)
            return
        action_id, message, _icon, _details, cookie, identities = params.unpack()
        with open(record, "a", encoding="utf-8") as out:
            out.write(action_id + "\n" + message + "\n")
        if mode == "wrong-password":
            wrong_password(cookie, identities, invocation)
        else:
            invocation.return_dbus_error("org.freedesktop.PolicyKit1.Error.Cancelled",
                                         "The authentication dialog was dismissed")

    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
    bus.register_object(AGENT_PATH, Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0],
                        called, None, None)
    with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
        start_time = int(stat.read().rsplit(")", 1)[1].split()[19])
    subject = ("unix-process",
               {"pid": GLib.Variant("u", pid), "start-time": GLib.Variant("t", start_time)})
    bus.call_sync("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                  "org.freedesktop.PolicyKit1.Authority", "RegisterAuthenticationAgent",
                  GLib.Variant("((sa{sv})ss)", (subject, "C", AGENT_PATH)), None,
                  Gio.DBusCallFlags.NONE, -1, None)
    print("ready", flush=True)
    GLib.MainLoop().run()


main()
