#!/usr/bin/python3
"""A desktop notification server for the tests: owns
org.freedesktop.Notifications (and the screen saver's
org.freedesktop.ScreenSaver) on the session bus given by
DBUS_SESSION_BUS_ADDRESS and writes every call it gets as one JSON line to
the record file. Usage: notification_server.py RECORD [CAPABILITY ...]
It prints "ready" once the names are owned."""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, record, capabilities):
        super().__init__(bus, PATH)
        self.record = record
        self.capabilities = capabilities
        self.next_id = 1

    def write(self, entry):
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return self.capabilities

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        given = int(replaces_id) if replaces_id else self.next_id
        if not replaces_id:
            self.next_id += 1
        self.write({"call": "Notify", "app_name": str(app_name), "replaces_id": int(replaces_id),
                    "summary": str(summary), "body": str(body), "id": given,
                    "hints": sorted(str(k) for k in hints.keys()),
                    "timeout": int(timeout)})
        return dbus.UInt32(given)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        self.write({"call": "CloseNotification", "id": int(notification_id)})

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test", "quorvane", "1", "1.2")


SCREEN_SAVER = "org.freedesktop.ScreenSaver"
SCREEN_SAVER_PATH = "/org/freedesktop/ScreenSaver"


class ScreenSaver(dbus.service.Object):
    def __init__(self, bus, server):
        super().__init__(bus, SCREEN_SAVER_PATH)
        self.server = server
        self.next_cookie = 41

    @dbus.service.method(SCREEN_SAVER, in_signature="ss", out_signature="u")
    def Inhibit(self, application, reason):
        self.next_cookie += 1
        self.server.write({"call": "Inhibit", "application": str(application), "reason": str(reason),
                           "cookie": self.next_cookie})
        return dbus.UInt32(self.next_cookie)

    @dbus.service.method(SCREEN_SAVER, in_signature="u", out_signature="")
    def UnInhibit(self, cookie):
        self.server.write({"call": "UnInhibit", "cookie": int(cookie)})


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, sys.argv[1], sys.argv[2:])
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    screen_saver = ScreenSaver(bus, server)
    screen_saver_name = dbus.service.BusName(SCREEN_SAVER, bus, do_not_queue=True)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    try:
        loop.run()
    finally:
        del name, server, screen_saver_name, screen_saver


if __name__ == "__main__":
    main()
