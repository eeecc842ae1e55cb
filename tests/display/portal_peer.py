#!/usr/bin/python3
# The desktop's Settings portal as far as the appearance goes, of the tests' own: it owns
# org.freedesktop.portal.Desktop on the session bus and answers "color-scheme" of
# "org.freedesktop.appearance" with the number in the file named first (0 none, 1 dark, 2 light).
# On SIGUSR1 it reads the file again and tells the bus with SettingChanged. It prints "ready"
# once it holds the name.
import signal
import sys

from gi.repository import Gio, GLib

path = sys.argv[1]
NAMESPACE, KEY = "org.freedesktop.appearance", "color-scheme"
XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>
"""


def scheme():
    with open(path, encoding="utf-8") as f:
        return GLib.Variant("u", int(f.read().strip() or "0"))


def call(connection, sender, object_path, interface, method, parameters, invocation):
    namespace, key = parameters.unpack()
    if (namespace, key) != (NAMESPACE, KEY):
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
    elif method == "Read":
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", scheme()),)))
    else:
        invocation.return_value(GLib.Variant("(v)", (scheme(),)))


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
bus.register_object("/org/freedesktop/portal/desktop", info, call, None, None)


def changed():
    bus.emit_signal(None, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                    "SettingChanged", GLib.Variant("(ssv)", (NAMESPACE, KEY, scheme())))
    return GLib.SOURCE_CONTINUE


def owned(*_):
    print("ready", flush=True)


Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop",
                               Gio.BusNameOwnerFlags.NONE, owned, None)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, changed)
GLib.MainLoop().run()
