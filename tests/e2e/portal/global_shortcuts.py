'''A desktop's GlobalShortcuts back end for the real xdg-desktop-portal, as a dbusmock template.

It gives no session while RefuseSessions(true) is in force (as another desktop's back end may).
It binds every shortcut to its preferred trigger, refuses while Refuse(true) is in force, and
answers success without binding anything while Ignore(true) is (as Plasma 5.27 does). While
Hold(true) is in force a bind waits, as for the user in a desktop's dialog, until Hold(false)
answers every waiting one as it would have been answered when it came; Held() counts the
waiting binds.
The test reads what was bound last with Bound() and how many binds there were with Binds(), presses and releases a shortcut of the
latest session with Press(id) and Release(id), and gives one other keys with Change(id, keys),
as the user would in the desktop's own dialog.
'''
import dbus
import dbus.service

BUS_NAME = 'org.freedesktop.impl.portal.Test'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.impl.portal.GlobalShortcuts'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.refuse = False
    mock.refuse_sessions = False
    mock.ignore = False
    mock.session = ''
    mock.bound = []
    mock.binds = 0
    mock.hold = False
    mock.held = []
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(1))
    mock.AddMethods(MAIN_IFACE, [
        ('CreateSession', 'oosa{sv}', 'ua{sv}',
         'if self.refuse_sessions:\n'
         '    ret = (dbus.UInt32(2), dbus.Dictionary({}, signature="sv"))\n'
         'else:\n'
         '    self.session = args[1]\n'
         '    self.AddObject(args[1], "org.freedesktop.impl.portal.Session", {}, [("Close", "", "", "")])\n'
         '    ret = (dbus.UInt32(0), dbus.Dictionary({}, signature="sv"))'),
        ('ListShortcuts', 'oo', 'ua{sv}', 'ret = (dbus.UInt32(0), dbus.Dictionary({}, signature="sv"))'),
        ('Refuse', 'b', '', 'self.refuse = bool(args[0])'),
        ('RefuseSessions', 'b', '', 'self.refuse_sessions = bool(args[0])'),
        ('Ignore', 'b', '', 'self.ignore = bool(args[0])'),
        ('Binds', '', 'u', 'ret = dbus.UInt32(self.binds)'),
        ('Hold', 'b', '', hold),
        ('Held', '', 'u', 'ret = dbus.UInt32(len(self.held))'),
        ('Bound', '', 'as', 'ret = dbus.Array(self.bound, signature="s")'),
        ('Press', 's', '',
         'self.EmitSignal("org.freedesktop.impl.portal.GlobalShortcuts", "Activated", "osta{sv}", [self.session, args[0], dbus.UInt64(0), {}])'),
        ('Change', 'ss', '',
         'self.EmitSignal("org.freedesktop.impl.portal.GlobalShortcuts", "ShortcutsChanged", "oa(sa{sv})", '
         '[self.session, dbus.Array([dbus.Struct((args[0], dbus.Dictionary({"trigger_description": args[1]}, '
         'signature="sv")))], signature="(sa{sv})")])'),
        ('Release', 's', '',
         'self.EmitSignal("org.freedesktop.impl.portal.GlobalShortcuts", "Deactivated", "osta{sv}", [self.session, args[0], dbus.UInt64(0), {}])'),
    ])


def bind(self, shortcuts, refuse, ignore):
    if refuse:
        return (dbus.UInt32(2), dbus.Dictionary({}, signature='sv'))
    if ignore:
        return (dbus.UInt32(0), dbus.Dictionary({'shortcuts': dbus.Array([], signature='(sa{sv})')}, signature='sv'))
    self.bound = [str(i) + '=' + str(p.get('preferred_trigger', '')) for i, p in shortcuts]
    given = dbus.Array([dbus.Struct((i, dbus.Dictionary({'description': p.get('description', ''),
                                                         'trigger_description': p.get('preferred_trigger', '')},
                                                        signature='sv'))) for i, p in shortcuts],
                       signature='(sa{sv})')
    return (dbus.UInt32(0), dbus.Dictionary({'shortcuts': given}, signature='sv'))


@dbus.service.method(MAIN_IFACE, in_signature='ooa(sa{sv})sa{sv}', out_signature='ua{sv}',
                     async_callbacks=('reply', 'error'))
def BindShortcuts(self, handle, session, shortcuts, parent_window, options, reply, error):
    self.binds += 1
    if self.hold:
        self.held.append((shortcuts, self.refuse, self.ignore, reply))
    else:
        reply(*bind(self, shortcuts, self.refuse, self.ignore))


def hold(self, on):
    self.hold = bool(on)
    if not self.hold:
        waiting, self.held = self.held, []
        for shortcuts, refuse, ignore, reply in waiting:
            reply(*bind(self, shortcuts, refuse, ignore))
