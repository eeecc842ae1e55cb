#!/usr/bin/python3
# A GNOME that restricts remote desktop, of the tests' own: it owns org.gnome.Mutter.RemoteDesktop
# on the session bus and refuses every CreateSession with mutter's access error, writing one line
# to the file named first for each call. It prints "ready" once it holds the name.
import sys

from gi.repository import Gio, GLib

path = sys.argv[1]
XML = """
<node>
  <interface name="org.gnome.Mutter.RemoteDesktop">
    <method name="CreateSession">
      <arg name="session_path" type="o" direction="out"/>
    </method>
  </interface>
</node>
"""


def call(connection, sender, object_path, interface, method, parameters, invocation):
    with open(path, "a", encoding="utf-8") as f:
        f.write(method + "\n")
    invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied",
                                 "Remote desktop is not permitted")


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
bus.register_object("/org/gnome/Mutter/RemoteDesktop", info, call, None, None)


def owned(*_):
    print("ready", flush=True)


Gio.bus_own_name_on_connection(bus, "org.gnome.Mutter.RemoteDesktop",
                               Gio.BusNameOwnerFlags.NONE, owned, None)
GLib.MainLoop().run()
