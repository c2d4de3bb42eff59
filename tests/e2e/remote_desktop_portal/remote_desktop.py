'''A desktop's RemoteDesktop back end for the real xdg-desktop-portal, as a dbusmock template.

Each started session gets a session of mutter's own remote desktop (org.gnome.Mutter.RemoteDesktop),
which types the key symbols it is sent, as GNOME's back end has mutter do. Refuse(true) makes
the following starts end as if the user had said no. Starts() counts the starts asked for;
Keys() gives every key symbol sent so far as "0xffe3+" (pressed) or "0xffe3-" (released).
'''
import dbus

BUS_NAME = 'org.freedesktop.impl.portal.Test'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.impl.portal.RemoteDesktop'
SYSTEM_BUS = False

MUTTER = 'org.gnome.Mutter.RemoteDesktop'
KEYBOARD = 1


def create_session(self, handle, session_handle, app_id, options):
    self.AddObject(session_handle, 'org.freedesktop.impl.portal.Session', {},
                   [('Close', '', '', lambda session: close(self, session_handle))])
    return (dbus.UInt32(0), dbus.Dictionary({'session_id': 'velmora-test'}, signature='sv'))


def select_devices(self, handle, session_handle, app_id, options):
    self.selected[str(session_handle)] = int(options.get('types', KEYBOARD))
    return (dbus.UInt32(0), dbus.Dictionary({}, signature='sv'))


def start(self, handle, session_handle, app_id, parent_window, options):
    self.starts += 1
    if self.refuse:
        return (dbus.UInt32(1), dbus.Dictionary({}, signature='sv'))
    bus = dbus.SessionBus()
    desktop = dbus.Interface(bus.get_object(MUTTER, '/org/gnome/Mutter/RemoteDesktop'), MUTTER)
    session = dbus.Interface(bus.get_object(MUTTER, desktop.CreateSession()), MUTTER + '.Session')
    session.Start()
    self.mutter[str(session_handle)] = session
    return (dbus.UInt32(0), dbus.Dictionary({'devices': dbus.UInt32(self.selected.get(str(session_handle), KEYBOARD))},
                                            signature='sv'))


def notify_keyboard_keysym(self, session_handle, options, keysym, state):
    self.keys.append('%#x%s' % (int(keysym), '+' if state else '-'))
    self.mutter[str(session_handle)].NotifyKeyboardKeysym(dbus.UInt32(keysym), bool(state))


def close(self, session_handle):
    session = self.mutter.pop(str(session_handle), None)
    if session is not None:
        session.Stop()


def load(mock, parameters):
    mock.refuse = False
    mock.starts = 0
    mock.keys = []
    mock.selected = {}
    mock.mutter = {}
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(1))
    mock.AddProperty(MAIN_IFACE, 'AvailableDeviceTypes', dbus.UInt32(KEYBOARD | 2))
    mock.AddMethods(MAIN_IFACE, [
        ('CreateSession', 'oosa{sv}', 'ua{sv}', create_session),
        ('SelectDevices', 'oosa{sv}', 'ua{sv}', select_devices),
        ('Start', 'oossa{sv}', 'ua{sv}', start),
        ('NotifyKeyboardKeysym', 'oa{sv}iu', '', notify_keyboard_keysym),
        ('Refuse', 'b', '', lambda self, refuse: setattr(self, 'refuse', bool(refuse))),
        ('Starts', '', 'u', lambda self: dbus.UInt32(self.starts)),
        ('Keys', '', 'as', lambda self: dbus.Array(self.keys, signature='s')),
    ])
