'''A desktop's RemoteDesktop back end for the real xdg-desktop-portal, as a dbusmock template.

Each started session types the key symbols it is sent. Without parameters it gets a session of
mutter's own remote desktop (org.gnome.Mutter.RemoteDesktop), as GNOME's back end has mutter
type them. With the parameters "fake_input" (the tests' fake_input program) and "wayland"
(KWin's socket) the keys go into KWin through its fake input, as Plasma's back end has KWin type
them; the real one maps any key symbol with KWin's keymap, this one knows the few the program
sends. With the parameter "consent" (a command), each start first runs it on "wayland", as the
desktop shows its consent dialog there, and answers once it has ended (consent_dialog.py).

Refuse(true) makes the following starts end as if the user had said no, Respond(code) with
that response code (2: the desktop failed; 0 again: granted). While Hold(true) is in force a
start waits, as for the user's answer, until Hold(false) answers every waiting one; Held()
counts the waiting starts. Starts() counts the starts asked for; Keys() gives every key symbol
sent so far as "0xffe3+" (pressed) or "0xffe3-" (released).
'''
import os
import subprocess

import dbus
import dbus.service

BUS_NAME = 'org.freedesktop.impl.portal.Test'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.impl.portal.RemoteDesktop'
SYSTEM_BUS = False

MUTTER = 'org.gnome.Mutter.RemoteDesktop'
KEYBOARD = 1

# Linux input key codes of the key symbols the program sends: Control_L, v, Return.
KEY_CODES = {0xffe3: 29, 0x76: 47, 0xff0d: 28}


class MutterKeys:
    def __init__(self):
        bus = dbus.SessionBus()
        desktop = dbus.Interface(bus.get_object(MUTTER, '/org/gnome/Mutter/RemoteDesktop'), MUTTER)
        self.session = dbus.Interface(bus.get_object(MUTTER, desktop.CreateSession()), MUTTER + '.Session')
        self.session.Start()

    def send(self, keysym, down):
        self.session.NotifyKeyboardKeysym(dbus.UInt32(keysym), down)

    def stop(self):
        self.session.Stop()


class FakeInputKeys:
    def __init__(self, program, wayland):
        self.child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                      env=dict(os.environ, WAYLAND_DISPLAY=wayland))
        ready = self.child.stdout.readline().strip()
        if ready != 'READY':
            raise dbus.exceptions.DBusException('fake input: ' + ready, name='org.freedesktop.DBus.Error.Failed')

    def send(self, keysym, down):
        code = KEY_CODES.get(keysym)
        if code is None:
            raise dbus.exceptions.DBusException('no key for %#x' % keysym, name='org.freedesktop.DBus.Error.InvalidArgs')
        self.child.stdin.write('%s %d\n' % ('down' if down else 'up', code))
        self.child.stdin.flush()
        # KWin has handled the key once the program answers.
        if self.child.stdout.readline().strip() != 'DONE':
            raise dbus.exceptions.DBusException('fake input ended', name='org.freedesktop.DBus.Error.Failed')

    def stop(self):
        self.child.stdin.close()
        self.child.wait()


def create_session(self, handle, session_handle, app_id, options):
    self.AddObject(session_handle, 'org.freedesktop.impl.portal.Session', {},
                   [('Close', '', '', lambda session: close(self, session_handle))])
    return (dbus.UInt32(0), dbus.Dictionary({'session_id': 'velmora-test'}, signature='sv'))


def select_devices(self, handle, session_handle, app_id, options):
    self.selected[str(session_handle)] = int(options.get('types', KEYBOARD))
    return (dbus.UInt32(0), dbus.Dictionary({}, signature='sv'))


def started(self, session_handle):
    '''The answer to a start of the session, now.'''
    if self.refuse:
        return (dbus.UInt32(1), dbus.Dictionary({}, signature='sv'))
    if self.response:
        return (dbus.UInt32(self.response), dbus.Dictionary({}, signature='sv'))
    if 'fake_input' in self.parameters:
        keys = FakeInputKeys(self.parameters['fake_input'], self.parameters['wayland'])
    else:
        keys = MutterKeys()
    self.sessions[str(session_handle)] = keys
    return (dbus.UInt32(0), dbus.Dictionary({'devices': dbus.UInt32(self.selected.get(str(session_handle), KEYBOARD))},
                                            signature='sv'))


@dbus.service.method(MAIN_IFACE, in_signature='oossa{sv}', out_signature='ua{sv}', async_callbacks=('reply', 'error'))
def Start(self, handle, session_handle, app_id, parent_window, options, reply, error):
    self.starts += 1
    if 'consent' in self.parameters:
        subprocess.run(self.parameters['consent'], check=False,
                       env=dict(os.environ, WAYLAND_DISPLAY=self.parameters['wayland'], GDK_BACKEND='wayland'))
    if self.hold:
        self.held.append((session_handle, reply))
    else:
        reply(*started(self, session_handle))


def hold(self, on):
    self.hold = bool(on)
    if not self.hold:
        waiting, self.held = self.held, []
        for session_handle, reply in waiting:
            reply(*started(self, session_handle))


def notify_keyboard_keysym(self, session_handle, options, keysym, state):
    self.keys.append('%#x%s' % (int(keysym), '+' if state else '-'))
    self.sessions[str(session_handle)].send(int(keysym), bool(state))


def close(self, session_handle):
    keys = self.sessions.pop(str(session_handle), None)
    if keys is not None:
        keys.stop()


def load(mock, parameters):
    mock.parameters = parameters
    mock.refuse = False
    mock.response = 0
    mock.hold = False
    mock.held = []
    mock.starts = 0
    mock.keys = []
    mock.selected = {}
    mock.sessions = {}
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(1))
    mock.AddProperty(MAIN_IFACE, 'AvailableDeviceTypes', dbus.UInt32(KEYBOARD | 2))
    mock.AddMethods(MAIN_IFACE, [
        ('CreateSession', 'oosa{sv}', 'ua{sv}', create_session),
        ('SelectDevices', 'oosa{sv}', 'ua{sv}', select_devices),
        ('NotifyKeyboardKeysym', 'oa{sv}iu', '', notify_keyboard_keysym),
        ('Refuse', 'b', '', lambda self, refuse: setattr(self, 'refuse', bool(refuse))),
        ('Respond', 'u', '', lambda self, code: setattr(self, 'response', int(code))),
        ('Hold', 'b', '', hold),
        ('Held', '', 'u', lambda self: dbus.UInt32(len(self.held))),
        ('Starts', '', 'u', lambda self: dbus.UInt32(self.starts)),
        ('Keys', '', 'as', lambda self: dbus.Array(self.keys, signature='s')),
    ])
