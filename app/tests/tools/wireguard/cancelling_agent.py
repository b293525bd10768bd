#!/usr/bin/python3
"""A polkit authentication agent for one process whose every dialog the user dismisses.

Registers with polkitd for the process PID (its start time included, as polkitd matches
both), writes the action id and message of each dialog it is asked to show to RECORD,
answers with polkit's Cancelled error, as a desktop agent does when its dialog is closed,
and prints "ready" once polkitd knows it.

usage: cancelling_agent.py PID RECORD
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

AGENT_PATH = "/com/halvoren/test/CancellingAgent"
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
    pid, record = int(sys.argv[1]), sys.argv[2]

    def called(_connection, _sender, _path, _interface, method, params, invocation):
        if method != "BeginAuthentication":
            invocation.return_value(None)
            return
        try:
            with open(record, "a", encoding="utf-8") as out:
                out.write(params[0] + "\n" + params[1] + "\n")
        finally:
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
