'''A desktop's GlobalShortcuts back end for the real xdg-desktop-portal, as a dbusmock template.

It binds every shortcut to its preferred trigger, refuses while Refuse(true) is in force, and
answers success without binding anything while Ignore(true) is (as Plasma 5.27 does).
The test reads what was bound last with Bound() and how many binds there were with Binds(), presses and releases a shortcut of the
latest session with Press(id) and Release(id), and gives one other keys with Change(id, keys),
as the user would in the desktop's own dialog.
'''
import dbus

BUS_NAME = 'org.freedesktop.impl.portal.Test'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.impl.portal.GlobalShortcuts'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.refuse = False
    mock.ignore = False
    mock.session = ''
    mock.bound = []
    mock.binds = 0
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(1))
    mock.AddMethods(MAIN_IFACE, [
        ('CreateSession', 'oosa{sv}', 'ua{sv}',
         'self.session = args[1]\n'
         'self.AddObject(args[1], "org.freedesktop.impl.portal.Session", {}, [("Close", "", "", "")])\n'
         'ret = (dbus.UInt32(0), dbus.Dictionary({}, signature="sv"))'),
        ('BindShortcuts', 'ooa(sa{sv})sa{sv}', 'ua{sv}',
         'self.binds += 1\n'
         'if self.refuse:\n'
         '    ret = (dbus.UInt32(2), dbus.Dictionary({}, signature="sv"))\n'
         'elif self.ignore:\n'
         '    ret = (dbus.UInt32(0), dbus.Dictionary({"shortcuts": dbus.Array([], signature="(sa{sv})")}, signature="sv"))\n'
         'else:\n'
         '    self.bound = [str(i) + "=" + str(p.get("preferred_trigger", "")) for i, p in args[2]]\n'
         '    shortcuts = dbus.Array([dbus.Struct((i, dbus.Dictionary({"description": p.get("description", ""),'
         ' "trigger_description": p.get("preferred_trigger", "")}, signature="sv"))) for i, p in args[2]],'
         ' signature="(sa{sv})")\n'
         '    ret = (dbus.UInt32(0), dbus.Dictionary({"shortcuts": shortcuts}, signature="sv"))'),
        ('ListShortcuts', 'oo', 'ua{sv}', 'ret = (dbus.UInt32(0), dbus.Dictionary({}, signature="sv"))'),
        ('Refuse', 'b', '', 'self.refuse = bool(args[0])'),
        ('Ignore', 'b', '', 'self.ignore = bool(args[0])'),
        ('Binds', '', 'u', 'ret = dbus.UInt32(self.binds)'),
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
