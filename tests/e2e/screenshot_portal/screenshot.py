'''A desktop's Screenshot back end for the real xdg-desktop-portal, as a dbusmock template.

Every screenshot is the file set with Answer(uri); Refuse(code) makes the following requests
end with that response code instead (1: the user cancelled, 2: any other failure). Asked()
gives the options of each request so far, as text.
'''
import dbus

BUS_NAME = 'org.freedesktop.impl.portal.Test'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.impl.portal.Screenshot'
ACCESS_IFACE = 'org.freedesktop.impl.portal.Access'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.uri = ''
    mock.refusal = 0
    mock.asked = []
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(2))
    # The portal offers screenshots only beside a desktop's access dialogs; none is asked here.
    mock.AddMethods(ACCESS_IFACE, [
        ('AccessDialog', 'osssssa{sv}', 'ua{sv}',
         'self.asked.append("access")\n'
         'ret = (dbus.UInt32(0), dbus.Dictionary({}, signature="sv"))'),
    ])
    mock.AddMethods(MAIN_IFACE, [
        ('Screenshot', 'ossa{sv}', 'ua{sv}',
         'self.asked.append(", ".join("%s=%s" % (k, bool(v) if isinstance(v, dbus.Boolean) else v)'
         ' for k, v in sorted(args[3].items())))\n'
         'if self.refusal:\n'
         '    ret = (dbus.UInt32(self.refusal), dbus.Dictionary({}, signature="sv"))\n'
         'else:\n'
         '    ret = (dbus.UInt32(0), dbus.Dictionary({"uri": dbus.String(self.uri)}, signature="sv"))'),
        ('Answer', 's', '', 'self.uri = args[0]'),
        ('Refuse', 'u', '', 'self.refusal = int(args[0])'),
        ('Asked', '', 'as', 'ret = dbus.Array(self.asked, signature="s")'),
    ])
