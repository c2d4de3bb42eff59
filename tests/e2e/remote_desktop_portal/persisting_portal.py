'''The RemoteDesktop portal itself as xdg-desktop-portal 1.17 and later offer it (version 2),
which can keep the user's permission from one session to the next, as a dbusmock template.

Every request is granted at once; each start gives a new restore token ("token1", "token2",
...). Selected() gives the options of each SelectDevices so far as text. The keys go to a
session of mutter's own remote desktop, which types them.
'''
import dbus
import dbus.lowlevel

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.RemoteDesktop'
SYSTEM_BUS = False

MUTTER = 'org.gnome.Mutter.RemoteDesktop'


def load(mock, parameters):
    mock.selected = []
    mock.tokens = 0
    mock.mutter = None
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(2))
    mock.AddProperty(MAIN_IFACE, 'AvailableDeviceTypes', dbus.UInt32(3))


def caller_path(kind, sender, token):
    return '/org/freedesktop/portal/desktop/%s/%s/%s' % (kind, sender[1:].replace('.', '_'), token)


# From the connection that holds the portal's name, as the portal's own requests answer.
def respond(self, path, results):
    signal = dbus.lowlevel.SignalMessage(path, 'org.freedesktop.portal.Request', 'Response')
    signal.append(dbus.UInt32(0), dbus.Dictionary(results, signature='sv'), signature='ua{sv}')
    self.connection.send_message(signal)
    return dbus.ObjectPath(path)


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender):
    session = caller_path('session', sender, options['session_handle_token'])
    return respond(self, caller_path('request', sender, options['handle_token']), {'session_handle': dbus.String(session)})


@dbus.service.method(MAIN_IFACE, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
def SelectDevices(self, session, options, sender):
    self.selected.append(', '.join('%s=%s' % (k, v) for k, v in sorted(options.items()) if k != 'handle_token'))
    return respond(self, caller_path('request', sender, options['handle_token']), {})


@dbus.service.method(MAIN_IFACE, in_signature='osa{sv}', out_signature='o', sender_keyword='sender')
def Start(self, session, parent_window, options, sender):
    bus = dbus.SessionBus()
    desktop = dbus.Interface(bus.get_object(MUTTER, '/org/gnome/Mutter/RemoteDesktop'), MUTTER)
    self.mutter = dbus.Interface(bus.get_object(MUTTER, desktop.CreateSession()), MUTTER + '.Session')
    self.mutter.Start()
    self.tokens += 1
    return respond(self, caller_path('request', sender, options['handle_token']),
                   {'devices': dbus.UInt32(1), 'restore_token': dbus.String('token%d' % self.tokens)})


@dbus.service.method(MAIN_IFACE, in_signature='oa{sv}iu', out_signature='')
def NotifyKeyboardKeysym(self, session, options, keysym, state):
    self.mutter.NotifyKeyboardKeysym(dbus.UInt32(keysym), bool(state))


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='as')
def Selected(self):
    return dbus.Array(self.selected, signature='s')
