#!/usr/bin/python3
# A desktop's portal backend of the tests' own, behind the real xdg-desktop-portal frontend: it
# owns the name its .portal file gives and answers the backend side of RemoteDesktop and
# GlobalShortcuts as a desktop would, with the person's answers set by the test. The test drives
# it over the control interface on the same bus (org.talvoquorl.PortalBackend at /control):
#   SetConsent(s)        "grant", "refuse" or "fail" for the next Start calls
#   SetAssigned(s, s)    the trigger the desktop assigns to a shortcut id at its next binding
#   CloseSessions()      the desktop ends every session (impl Session.Closed)
#   Activate(s, t)       the desktop's shortcut `id` pressed at the timestamp given
#   Deactivate(s, t)     and let go
#   Keys() -> a(iu)      every key NotifyKeyboardKeycode brought, in the order it arrived
#   Starts() -> u        how many Start calls came (each a consent dialog on a real desktop)
#   AppIds() -> as       the app ids the frontend named for the caller
# Each key's answer is held back a little on its own timer: a frontend that let the client send
# the next key before the previous one was answered would show it here as keys out of order.
# It prints "ready" once it holds its name.
import sys

from gi.repository import Gio, GLib

NAME = sys.argv[1]
PATH = "/org/freedesktop/portal/desktop"

XML = """
<node>
  <interface name="org.freedesktop.impl.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeycode">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keycode" direction="in"/>
      <arg type="u" name="state" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.talvoquorl.PortalBackend">
    <method name="SetConsent"><arg type="s" direction="in"/></method>
    <method name="SetAssigned"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
    <method name="CloseSessions"/>
    <method name="Activate"><arg type="s" direction="in"/><arg type="t" direction="in"/></method>
    <method name="Deactivate"><arg type="s" direction="in"/><arg type="t" direction="in"/></method>
    <method name="Keys"><arg type="a(iu)" direction="out"/></method>
    <method name="Starts"><arg type="u" direction="out"/></method>
    <method name="AppIds"><arg type="as" direction="out"/></method>
  </interface>
</node>
"""

SESSION_XML = """
<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

node = Gio.DBusNodeInfo.new_for_xml(XML)
session_info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

state = {
    "consent": "grant",
    "keys": [],
    "starts": 0,
    "app_ids": [],
    "assigned": {},
    "bound": {},  # shortcut id -> its description, once bound
    "sessions": {},  # session path -> (registration id, kind)
    "started": set(),
    "pending_keys": 0,
}


def close_session(path, tell):
    entry = state["sessions"].pop(path, None)
    if entry is None:
        return
    bus.unregister_object(entry[0])
    state["started"].discard(path)
    if tell:
        bus.emit_signal(None, path, "org.freedesktop.impl.portal.Session", "Closed", None)


def session_call(connection, sender, path, interface, method, parameters, invocation):
    close_session(path, tell=False)
    invocation.return_value(None)


def session_property(connection, sender, path, interface, name):
    return GLib.Variant("u", 1)


def new_session(path, kind):
    registration = bus.register_object(path, session_info, session_call, session_property, None)
    state["sessions"][path] = (registration, kind)


def shortcuts_value():
    return GLib.Variant("a(sa{sv})", [
        (sid, {"description": GLib.Variant("s", description),
               "trigger_description": GLib.Variant("s", trigger)})
        for sid, (description, trigger) in sorted(state["bound"].items())])


def remote_desktop(method, parameters, invocation):
    if method == "CreateSession":
        handle, session, app_id, options = parameters.unpack()
        state["app_ids"].append(app_id)
        new_session(session, "remote-desktop")
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {"session_id": GLib.Variant("s", session)})))
    elif method == "SelectDevices":
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))
    elif method == "Start":
        handle, session, app_id, parent, options = parameters.unpack()
        state["starts"] += 1
        answer = {"grant": 0, "refuse": 1, "fail": 2}[state["consent"]]
        results = {}
        if answer == 0:
            state["started"].add(session)
            results["devices"] = GLib.Variant("u", 1)
        invocation.return_value(GLib.Variant("(ua{sv})", (answer, results)))
    elif method == "NotifyKeyboardKeycode":
        session, options, keycode, key_state = parameters.unpack()
        if session not in state["started"]:
            invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "session not started")
            return
        state["keys"].append((keycode, key_state))
        # The answer comes later the more keys wait for one: a client that did not wait would
        # have its later keys answered first.
        state["pending_keys"] += 1
        delay = 20 if state["pending_keys"] == 1 else 1

        def answer():
            state["pending_keys"] -= 1
            invocation.return_value(None)
            return GLib.SOURCE_REMOVE

        GLib.timeout_add(delay, answer)


def global_shortcuts(method, parameters, invocation):
    if method == "CreateSession":
        handle, session, app_id, options = parameters.unpack()
        state["app_ids"].append(app_id)
        new_session(session, "global-shortcuts")
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {"session_id": GLib.Variant("s", session)})))
    elif method == "BindShortcuts":
        handle, session, shortcuts, parent, options = parameters.unpack()
        for sid, props in shortcuts:
            trigger = state["assigned"].get(sid, props.get("preferred_trigger", ""))
            state["bound"][sid] = (props.get("description", ""), trigger)
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {"shortcuts": shortcuts_value()})))
    elif method == "ListShortcuts":
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {"shortcuts": shortcuts_value()})))


def shortcut_signal(name, sid, timestamp):
    for path, (_, kind) in list(state["sessions"].items()):
        if kind == "global-shortcuts":
            bus.emit_signal(None, PATH, "org.freedesktop.impl.portal.GlobalShortcuts", name,
                            GLib.Variant("(osta{sv})", (path, sid, timestamp, {})))


def control(method, parameters, invocation):
    if method == "SetConsent":
        state["consent"] = parameters.unpack()[0]
    elif method == "SetAssigned":
        sid, trigger = parameters.unpack()
        state["assigned"][sid] = trigger
    elif method == "CloseSessions":
        for path in list(state["sessions"]):
            close_session(path, tell=True)
    elif method in ("Activate", "Deactivate"):
        sid, timestamp = parameters.unpack()
        shortcut_signal(method + "d", sid, timestamp)
    elif method == "Keys":
        invocation.return_value(GLib.Variant("(a(iu))", (state["keys"],)))
        return
    elif method == "Starts":
        invocation.return_value(GLib.Variant("(u)", (state["starts"],)))
        return
    elif method == "AppIds":
        invocation.return_value(GLib.Variant("(as)", (state["app_ids"],)))
        return
    invocation.return_value(None)


def call(connection, sender, path, interface, method, parameters, invocation):
    if interface == "org.freedesktop.impl.portal.RemoteDesktop":
        remote_desktop(method, parameters, invocation)
    elif interface == "org.freedesktop.impl.portal.GlobalShortcuts":
        global_shortcuts(method, parameters, invocation)
    else:
        control(method, parameters, invocation)


def get_property(connection, sender, path, interface, name):
    if name == "AvailableDeviceTypes":
        return GLib.Variant("u", 1)
    return GLib.Variant("u", 1)


for info in node.interfaces:
    where = "/control" if info.name == "org.talvoquorl.PortalBackend" else PATH
    bus.register_object(where, info, call, get_property, None)


def owned(*_):
    print("ready", flush=True)


Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, owned, None)
GLib.MainLoop().run()
