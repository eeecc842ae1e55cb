#!/usr/bin/python3
# A frontend of the desktop portals of the tests' own, for what the installed xdg-desktop-portal
# (1.16) lacks: RemoteDesktop of version 2, which keeps the person's consent with restore tokens.
# It owns org.freedesktop.portal.Desktop on the test's bus and answers as the interface's
# published description says: each call that asks the desktop returns a Request handle
# (/org/freedesktop/portal/desktop/request/SENDER/TOKEN) and answers with its Response signal; a
# session lives at /org/freedesktop/portal/desktop/session/SENDER/TOKEN, answers only its
# owner, and ends with Session.Closed. A restore token given to SelectDevices that the desktop
# still honours starts the session without a dialog, and is used up: each Start with persist mode
# 2 returns a new one. The test drives the person's side over org.talvoquorl.PortalBackend at
# /control (SetConsent, CloseSessions, Keys, Starts = the dialogs shown, Tokens, ForgetTokens,
# AppIds = the app id each session was made for). Its host Registry takes a program's app id as
# org.freedesktop.host.portal.Registry.Register does, before the program's other calls.
# It prints "ready" once it holds its name.
import uuid

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/portal/desktop"

XML = """
<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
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
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.talvoquorl.PortalBackend">
    <method name="SetConsent"><arg type="s" direction="in"/></method>
    <method name="CloseSessions"/>
    <method name="Keys"><arg type="a(iu)" direction="out"/></method>
    <method name="Starts"><arg type="u" direction="out"/></method>
    <method name="Tokens"><arg type="as" direction="out"/></method>
    <method name="ForgetTokens"/>
    <method name="AppIds"><arg type="as" direction="out"/></method>
  </interface>
</node>
"""

SESSION_XML = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

node = Gio.DBusNodeInfo.new_for_xml(XML)
session_info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

state = {"consent": "grant", "keys": [], "dialogs": 0, "tokens": set(), "sessions": {},
         "registered": {}, "app_ids": []}


def sender_path(sender):
    return sender[1:].replace(".", "_")


def respond(sender, token, response, results):
    path = f"{PATH}/request/{sender_path(sender)}/{token}"

    def emit():
        bus.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (response, results)))
        return GLib.SOURCE_REMOVE

    GLib.idle_add(emit)
    return GLib.Variant("(o)", (path,))


def close_session(path, tell):
    session = state["sessions"].pop(path, None)
    if session is None:
        return
    bus.unregister_object(session["registration"])
    if tell:
        bus.emit_signal(session["owner"], path, "org.freedesktop.portal.Session", "Closed",
                        GLib.Variant("(a{sv})", ({},)))


def session_call(connection, sender, path, interface, method, parameters, invocation):
    session = state["sessions"].get(path)
    if session is None or session["owner"] != sender:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "not your session")
        return
    close_session(path, tell=False)
    invocation.return_value(None)


def owned_session(sender, path, invocation):
    session = state["sessions"].get(path)
    if session is None or session["owner"] != sender:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "not your session")
        return None
    return session


def remote_desktop(sender, method, parameters, invocation):
    if method == "CreateSession":
        (options,) = parameters.unpack()
        state["app_ids"].append(state["registered"].get(sender, ""))
        path = f"{PATH}/session/{sender_path(sender)}/{options['session_handle_token']}"
        registration = bus.register_object(path, session_info, session_call,
                                           lambda *a: GLib.Variant("u", 1), None)
        state["sessions"][path] = {"owner": sender, "registration": registration,
                                   "started": False, "token": None, "persist": 0,
                                   "keyed": False}
        invocation.return_value(respond(sender, options["handle_token"], 0,
                                        {"session_handle": GLib.Variant("s", path)}))
    elif method == "SelectDevices":
        path, options = parameters.unpack()
        session = owned_session(sender, path, invocation)
        if session is None:
            return
        session["token"] = options.get("restore_token")
        session["persist"] = options.get("persist_mode", 0)
        invocation.return_value(respond(sender, options["handle_token"], 0, {}))
    elif method == "Start":
        path, parent, options = parameters.unpack()
        session = owned_session(sender, path, invocation)
        if session is None:
            return
        token = session["token"]
        if token is not None and token in state["tokens"]:
            state["tokens"].discard(token)
            answer = 0
        else:
            state["dialogs"] += 1
            answer = {"grant": 0, "refuse": 1, "fail": 2}[state["consent"]]
        results = {}
        if answer == 0:
            session["started"] = True
            results["devices"] = GLib.Variant("u", 1)
            if session["persist"] == 2:
                new = uuid.uuid4().hex
                state["tokens"].add(new)
                results["restore_token"] = GLib.Variant("s", new)
        invocation.return_value(respond(sender, options["handle_token"], answer, results))
    elif method == "NotifyKeyboardKeycode":
        path, options, keycode, key_state = parameters.unpack()
        session = owned_session(sender, path, invocation)
        if session is None:
            return
        if not session["started"]:
            invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "not started")
            return
        state["keys"].append((keycode, key_state))
        if session["keyed"]:
            invocation.return_value(None)
            return
        # The session's keyboard appears with its first key, which a desktop answers slowly: a
        # key sent meanwhile (a paste's) would go in among the session's first ones.
        session["keyed"] = True

        def answer():
            invocation.return_value(None)
            return GLib.SOURCE_REMOVE

        GLib.timeout_add(300, answer)


def control(method, parameters, invocation):
    if method == "SetConsent":
        state["consent"] = parameters.unpack()[0]
    elif method == "CloseSessions":
        for path in list(state["sessions"]):
            close_session(path, tell=True)
    elif method == "Keys":
        invocation.return_value(GLib.Variant("(a(iu))", (state["keys"],)))
        return
    elif method == "Starts":
        invocation.return_value(GLib.Variant("(u)", (state["dialogs"],)))
        return
    elif method == "Tokens":
        invocation.return_value(GLib.Variant("(as)", (sorted(state["tokens"]),)))
        return
    elif method == "ForgetTokens":
        state["tokens"].clear()
    elif method == "AppIds":
        invocation.return_value(GLib.Variant("(as)", (state["app_ids"],)))
        return
    invocation.return_value(None)


def call(connection, sender, path, interface, method, parameters, invocation):
    if interface == "org.freedesktop.portal.RemoteDesktop":
        remote_desktop(sender, method, parameters, invocation)
    elif interface == "org.freedesktop.host.portal.Registry":
        # As the description says: only before the caller's first other portal call.
        if any(s["owner"] == sender for s in state["sessions"].values()):
            invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "too late")
            return
        state["registered"][sender] = parameters.unpack()[0]
        invocation.return_value(None)
    else:
        control(method, parameters, invocation)


def get_property(connection, sender, path, interface, name):
    return GLib.Variant("u", 2 if name == "version" else 1)


for info in node.interfaces:
    where = "/control" if info.name == "org.talvoquorl.PortalBackend" else PATH
    bus.register_object(where, info, call, get_property, None)


def owned(*_):
    print("ready", flush=True)


Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop",
                               Gio.BusNameOwnerFlags.NONE, owned, None)
GLib.MainLoop().run()
