#!/usr/bin/python3
# A frontend of the desktop portals of the tests' own, for what the installed xdg-desktop-portal
# (1.16) lacks: RemoteDesktop of version 2, which keeps the person's consent with restore tokens,
# and the Clipboard portal (version 1), which shares the desktop's selection with a remote
# desktop session. It owns org.freedesktop.portal.Desktop on the test's bus and answers as the
# interfaces' published descriptions say: each call that asks the desktop returns a Request handle
# (/org/freedesktop/portal/desktop/request/SENDER/TOKEN) and answers with its Response signal; a
# session lives at /org/freedesktop/portal/desktop/session/SENDER/TOKEN, answers only its
# owner, and ends with Session.Closed (or silently, as a real frontend does, when its owner
# leaves the bus). A restore token given to SelectDevices that the desktop still honours starts
# the session without a dialog, and is used up: each Start with persist mode 2 returns a new one.
# The test drives the person's side over org.talvoquorl.PortalBackend at /control (SetConsent,
# CloseSessions, Keys, Starts = the dialogs shown, Tokens, ForgetTokens, AppIds = the app id each
# session was made for) and plays the desktop's other programs on its clipboard (ClipboardCopy,
# ClipboardPaste, ClipboardState, ClipboardCalls = the Clipboard calls and Starts received,
# CopyBeforeNextSetSelection = a copy made just before the desktop takes a SetSelection,
# SetClipboardAllowed = the person's answer to a session's clipboard at the next Starts). Its
# host Registry takes a program's app id as org.freedesktop.host.portal.Registry.Register does,
# before the program's other calls.
# It prints "ready" once it holds its name.
import os
import uuid

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/portal/desktop"
CLIPBOARD = "org.freedesktop.portal.Clipboard"
FAILED = "org.freedesktop.portal.Error.Failed"
# How long a paste waits for the owning session's data, as a desktop gives up on a slow owner.
TRANSFER_LIMIT_MS = 10000
CHUNK = 65536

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
  <interface name="org.freedesktop.portal.Clipboard">
    <method name="RequestClipboard">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
    <method name="SetSelection">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
    <method name="SelectionWrite">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="serial" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <method name="SelectionWriteDone">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="serial" direction="in"/>
      <arg type="b" name="success" direction="in"/>
    </method>
    <method name="SelectionRead">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="mime_type" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <signal name="SelectionOwnerChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="SelectionTransfer">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="mime_type"/>
      <arg type="u" name="serial"/>
    </signal>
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
    <method name="ClipboardCopy"><arg type="a{say}" direction="in"/></method>
    <method name="CopyBeforeNextSetSelection"><arg type="a{say}" direction="in"/></method>
    <method name="ClipboardPaste">
      <arg type="s" direction="in"/>
      <arg type="b" direction="out"/>
      <arg type="ay" direction="out"/>
    </method>
    <method name="ClipboardState">
      <arg type="s" direction="out"/>
      <arg type="as" direction="out"/>
    </method>
    <method name="ClipboardCalls"><arg type="as" direction="out"/></method>
    <method name="SetClipboardAllowed"><arg type="b" direction="in"/></method>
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
         "registered": {}, "app_ids": [], "clipboard_allowed": True, "clipboard_calls": [],
         # Only another program's selection has its bytes here: a session's is asked of it.
         "selection": {"owner": None, "types": [], "data": {}},
         "transfers": {}, "serial": 0, "serials": set()}


def sender_path(sender):
    return sender[1:].replace(".", "_")


def respond(sender, token, response, results, then=None):
    path = f"{PATH}/request/{sender_path(sender)}/{token}"

    def emit():
        bus.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (response, results)))
        if then is not None:
            then()
        return GLib.SOURCE_REMOVE

    GLib.idle_add(emit)
    return GLib.Variant("(o)", (path,))


def byte_array(data):
    # Variant("ay", bytes) would go byte by byte; a payload may be megabytes.
    return GLib.Variant.new_from_bytes(GLib.VariantType.new("ay"), GLib.Bytes.new(data), True)


def variant_bytes(value):
    return bytes(value.get_data_as_bytes().get_data() or b"")


def tell_owner(path, session):
    selection = state["selection"]
    mine = selection["owner"] == path
    bus.emit_signal(session["owner"], PATH, CLIPBOARD, "SelectionOwnerChanged",
                    GLib.Variant("(oa{sv})", (path, {
                        "mime_types": GLib.Variant("as", list(selection["types"])),
                        "session_is_owner": GLib.Variant("b", mine)})))


def selection_changed(owner, types, data):
    state["selection"] = {"owner": owner, "types": list(types), "data": data}
    for path, session in state["sessions"].items():
        if session["clipboard"]:
            tell_owner(path, session)


def close_session(path, tell):
    session = state["sessions"].pop(path, None)
    if session is None:
        return
    bus.unregister_object(session["registration"])
    # The owner is gone: nothing will come for its transfers.
    for serial, transfer in list(state["transfers"].items()):
        if transfer["session"] == path:
            end_transfer(serial, False)
    if state["selection"]["owner"] == path:
        selection_changed(None, [], {})
    if tell:
        bus.emit_signal(session["owner"], path, "org.freedesktop.portal.Session", "Closed",
                        GLib.Variant("(a{sv})", ({},)))


def name_owner_changed(connection, sender, path, interface, signal, parameters):
    name, old, new = parameters.unpack()
    if name.startswith(":") and not new:
        for session_path, session in list(state["sessions"].items()):
            if session["owner"] == name:
                close_session(session_path, tell=False)


bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                     "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE,
                     name_owner_changed)


def session_call(connection, sender, path, interface, method, parameters, invocation):
    session = state["sessions"].get(path)
    if session is None or session["owner"] != sender:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "not your session")
        return
    close_session(path, tell=False)
    invocation.return_value(None)


def owned_session(sender, path, invocation, error="org.freedesktop.DBus.Error.AccessDenied"):
    session = state["sessions"].get(path)
    if session is None or session["owner"] != sender:
        invocation.return_dbus_error(error, "not your session")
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
                                   "keyed": False, "clipboard_requested": False,
                                   "clipboard": False}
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
        state["clipboard_calls"].append("Start")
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
        then = None
        if answer == 0:
            session["started"] = True
            results["devices"] = GLib.Variant("u", 1)
            if session["persist"] == 2:
                new = uuid.uuid4().hex
                state["tokens"].add(new)
                results["restore_token"] = GLib.Variant("s", new)
            session["clipboard"] = session["clipboard_requested"] and state["clipboard_allowed"]
            results["clipboard_enabled"] = GLib.Variant("b", session["clipboard"])
            if session["clipboard"]:
                # A desktop tells a session the selection of the moment once it may see it.
                def then():
                    if state["sessions"].get(path) is session:
                        tell_owner(path, session)
        invocation.return_value(respond(sender, options["handle_token"], answer, results, then))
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


def return_fd(invocation, fd):
    fds = Gio.UnixFDList.new()
    index = fds.append(fd)
    os.close(fd)
    invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (index,)), fds)


def write_all(fd, data):
    # As the reader drains it: a selection of megabytes must not stop the desktop answering.
    os.set_blocking(fd, False)
    view = memoryview(data)
    at = [0]

    def writable(_fd, condition):
        while at[0] < len(view):
            try:
                at[0] += os.write(fd, view[at[0]:at[0] + CHUNK])
            except BlockingIOError:
                return GLib.SOURCE_CONTINUE
            except OSError:
                break
        os.close(fd)
        return GLib.SOURCE_REMOVE

    if not data:
        os.close(fd)
        return
    GLib.io_add_watch(fd, GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.OUT | GLib.IOCondition.ERR | GLib.IOCondition.HUP,
                      writable)


def start_transfer(owner_path, mime, finish):
    # finish(ok, data) comes once, whichever ends it: the owner's answer, its leaving, the time.
    owner = state["sessions"][owner_path]
    state["serial"] += 1
    serial = state["serial"]
    state["serials"].add(serial)

    def too_late():
        transfer = state["transfers"].get(serial)
        if transfer is not None:
            transfer["timer"] = None
            end_transfer(serial, False)
        return GLib.SOURCE_REMOVE

    state["transfers"][serial] = {
        "session": owner_path, "finish": finish, "fd": None, "watch": None, "data": bytearray(),
        "written": False, "eof": False, "done": None,
        "timer": GLib.timeout_add(TRANSFER_LIMIT_MS, too_late)}
    bus.emit_signal(owner["owner"], PATH, CLIPBOARD, "SelectionTransfer",
                    GLib.Variant("(osu)", (owner_path, mime, serial)))


def end_transfer(serial, ok):
    transfer = state["transfers"].pop(serial, None)
    if transfer is None:
        return
    if transfer["timer"] is not None:
        GLib.source_remove(transfer["timer"])
    if transfer["watch"] is not None:
        GLib.source_remove(transfer["watch"])
    if transfer["fd"] is not None:
        os.close(transfer["fd"])
    transfer["finish"](ok, bytes(transfer["data"]) if ok else b"")


def transfer_progress(serial):
    transfer = state["transfers"].get(serial)
    if transfer is None or transfer["done"] is None:
        return
    if not transfer["done"] or not transfer["written"]:
        end_transfer(serial, False)
    elif transfer["eof"]:
        end_transfer(serial, True)


def read_transfer(serial, fd):
    transfer = state["transfers"][serial]
    os.set_blocking(fd, False)
    transfer["fd"] = fd

    def readable(_fd, condition):
        while True:
            try:
                chunk = os.read(fd, CHUNK)
            except BlockingIOError:
                return GLib.SOURCE_CONTINUE
            except OSError:
                chunk = b""
            if not chunk:
                break
            transfer["data"] += chunk
        os.close(fd)
        transfer["fd"] = None
        transfer["watch"] = None
        transfer["eof"] = True
        transfer_progress(serial)
        return GLib.SOURCE_REMOVE

    transfer["watch"] = GLib.io_add_watch(
        fd, GLib.PRIORITY_DEFAULT,
        GLib.IOCondition.IN | GLib.IOCondition.ERR | GLib.IOCondition.HUP, readable)


def clipboard(sender, method, parameters, invocation):
    if method == "RequestClipboard":
        path, options = parameters.unpack()
        state["clipboard_calls"].append("RequestClipboard")
        session = owned_session(sender, path, invocation, FAILED)
        if session is None:
            return
        if session["started"]:
            invocation.return_dbus_error(FAILED, "the session has started")
            return
        session["clipboard_requested"] = True
        invocation.return_value(None)
        return
    path = parameters.get_child_value(0).get_string()
    if method == "SetSelection":
        types = parameters.get_child_value(1).unpack().get("mime_types", [])
        state["clipboard_calls"].append("SetSelection:" + ",".join(types))
    elif method == "SelectionRead":
        mime = parameters.get_child_value(1).get_string()
        state["clipboard_calls"].append("SelectionRead:" + mime)
    elif method == "SelectionWrite":
        serial = parameters.get_child_value(1).get_uint32()
        state["clipboard_calls"].append(f"SelectionWrite:{serial}")
    elif method == "SelectionWriteDone":
        serial = parameters.get_child_value(1).get_uint32()
        success = parameters.get_child_value(2).get_boolean()
        state["clipboard_calls"].append(
            f"SelectionWriteDone:{serial}:{'true' if success else 'false'}")
    session = owned_session(sender, path, invocation, FAILED)
    if session is None:
        return
    if not session["clipboard"]:
        invocation.return_dbus_error(FAILED, "the session has no clipboard")
        return
    selection = state["selection"]
    if method == "SetSelection":
        # Another program copied just before the desktop took this call: its word is sent
        # first, and this selection replaces it.
        earlier = state.pop("copy_before_set", None)
        if earlier is not None:
            selection_changed("foreign", *earlier)
        invocation.return_value(None)
        selection_changed(path, types, {})
    elif method == "SelectionRead":
        if selection["owner"] == path:
            invocation.return_dbus_error(FAILED, "the session owns the selection")
            return
        if mime not in selection["types"]:
            invocation.return_dbus_error(FAILED, "no such type offered")
            return
        read_end, write_end = os.pipe2(os.O_CLOEXEC)
        return_fd(invocation, read_end)
        if selection["owner"] == "foreign":
            write_all(write_end, selection["data"].get(mime, b""))
        else:
            # Another session owns it: the desktop asks that one, as it would for any reader.
            def finish(ok, data):
                if ok:
                    write_all(write_end, data)
                else:
                    os.close(write_end)

            start_transfer(selection["owner"], mime, finish)
    elif method == "SelectionWrite":
        transfer = state["transfers"].get(serial)
        if transfer is None or transfer["session"] != path or transfer["written"]:
            invocation.return_dbus_error(FAILED, "no such transfer")
            return
        transfer["written"] = True
        read_end, write_end = os.pipe2(os.O_CLOEXEC)
        read_transfer(serial, read_end)
        return_fd(invocation, write_end)
    elif method == "SelectionWriteDone":
        transfer = state["transfers"].get(serial)
        if serial not in state["serials"] or (transfer is not None
                                              and transfer["session"] != path):
            invocation.return_dbus_error(FAILED, "no such transfer")
            return
        invocation.return_value(None)
        # A transfer given up on already (its time ran out) takes the late answer quietly.
        if transfer is not None and transfer["done"] is None:
            transfer["done"] = success
            transfer_progress(serial)


def copied_formats(formats):
    """The types in order and their bytes, from a control call's a{say}."""
    types, data = [], {}
    for i in range(formats.n_children()):
        entry = formats.get_child_value(i)
        mime = entry.get_child_value(0).get_string()
        if mime not in data:
            types.append(mime)
        data[mime] = variant_bytes(entry.get_child_value(1))
    return types, data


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
    elif method == "ClipboardCopy":
        selection_changed("foreign", *copied_formats(parameters.get_child_value(0)))
    elif method == "CopyBeforeNextSetSelection":
        state["copy_before_set"] = copied_formats(parameters.get_child_value(0))
    elif method == "ClipboardPaste":
        mime = parameters.get_child_value(0).get_string()

        def finish(ok, data):
            invocation.return_value(GLib.Variant.new_tuple(GLib.Variant("b", ok),
                                                           byte_array(data)))

        selection = state["selection"]
        if mime not in selection["types"]:
            finish(False, b"")
        elif selection["owner"] == "foreign":
            finish(True, selection["data"][mime])
        else:
            start_transfer(selection["owner"], mime, finish)
        return
    elif method == "ClipboardState":
        selection = state["selection"]
        owner = {None: "none", "foreign": "foreign"}.get(selection["owner"], "session")
        invocation.return_value(GLib.Variant("(sas)", (owner, selection["types"])))
        return
    elif method == "ClipboardCalls":
        invocation.return_value(GLib.Variant("(as)", (state["clipboard_calls"],)))
        return
    elif method == "SetClipboardAllowed":
        state["clipboard_allowed"] = parameters.get_child_value(0).get_boolean()
    invocation.return_value(None)


def call(connection, sender, path, interface, method, parameters, invocation):
    if interface == "org.freedesktop.portal.RemoteDesktop":
        remote_desktop(sender, method, parameters, invocation)
    elif interface == CLIPBOARD:
        clipboard(sender, method, parameters, invocation)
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
    if name != "version":
        return GLib.Variant("u", 1)
    return GLib.Variant("u", 1 if interface == CLIPBOARD else 2)


for info in node.interfaces:
    where = "/control" if info.name == "org.talvoquorl.PortalBackend" else PATH
    bus.register_object(where, info, call, get_property, None)


def owned(*_):
    print("ready", flush=True)


Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop",
                               Gio.BusNameOwnerFlags.NONE, owned, None)
GLib.MainLoop().run()
