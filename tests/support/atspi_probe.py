#!/usr/bin/python3
"""What a screen reader learns of Ondrix over the accessibility bus.

  atspi_probe.py listen LOG   writes one line per event a reader presents
                              (focus, a notification shown, a key typed)
  atspi_probe.py focused      the focused control: "role|name|states"
  atspi_probe.py object NAME  the first object named NAME: "role|name|states|description"
  atspi_probe.py frame        the window: "role|name|states"

Runs with Debian's own python3, which has pyatspi. The tool's application
is "ondrix" on the bus of DBUS_SESSION_BUS_ADDRESS.
"""

import sys

import pyatspi


def states(obj):
    return ",".join(sorted(pyatspi.stateToString(s) for s in obj.getState().getStates()))


def line(obj):
    return "%s|%s|%s|%s" % (obj.getRoleName(), obj.name, states(obj), obj.description)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == "ondrix":
            return app
    return None


def walk(obj):
    yield obj
    for child in obj:
        if child is not None:
            yield from walk(child)


def find(test):
    app = application()
    if app is None:
        return None
    for obj in walk(app):
        if test(obj):
            return obj
    return None


def listen(path):
    out = open(path, "a", buffering=1, encoding="utf-8")

    def on_event(event):
        source = event.source
        try:
            app = source.getApplication()
            if app is None or app.name != "ondrix":
                return
            if event.type.startswith("object:state-changed:focused") and not event.detail1:
                return
            if event.type.startswith("object:state-changed:showing") and not event.detail1:
                return
            out.write("event|%s|%s\n" % (event.type, line(source)))
        except Exception as error:  # an object gone meanwhile
            out.write("gone|%s|%s\n" % (event.type, error))

    def on_key(event):
        out.write("key|%s\n" % event.event_string)
        return False

    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused",
                                           "object:state-changed:showing",
                                           "object:state-changed:checked")
    pyatspi.Registry.registerKeystrokeListener(on_key, kind=(pyatspi.KEY_PRESSED_EVENT,),
                                               mask=pyatspi.allModifiers())
    out.write("listening\n")
    pyatspi.Registry.start()


def main():
    what = sys.argv[1]
    if what == "listen":
        listen(sys.argv[2])
        return 0
    if what == "focused":
        obj = find(lambda o: o.getState().contains(pyatspi.STATE_FOCUSED))
    elif what == "object":
        obj = find(lambda o: o.name == sys.argv[2])
    elif what == "frame":
        obj = find(lambda o: o.getRole() == pyatspi.ROLE_FRAME)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    if obj is None:
        return 1
    print(line(obj))
    return 0


if __name__ == "__main__":
    sys.exit(main())
