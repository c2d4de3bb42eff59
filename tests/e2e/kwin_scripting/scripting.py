'''KWin's scripting interface as a dbusmock template.

A script loaded with loadScript is not run but answered as KWin runs the program's script: the
call it names (callDBus) is made from the connection that owns org.kde.KWin, with the parameter
"pid" as the active window's process id. With the parameter "first", another peer on the bus
makes the same call first, with that text.
'''
import re
import subprocess

BUS_NAME = 'org.kde.KWin'
MAIN_OBJ = '/Scripting'
MAIN_IFACE = 'org.kde.kwin.Scripting'
SYSTEM_BUS = False
SCRIPT_IFACE = 'org.kde.kwin.Script'


def load(mock, parameters):
    answer = str(parameters['pid'])
    first = parameters.get('first')
    calls = []  # (bus name, path, interface, member) of each callDBus in the loaded script

    def load_script(_self, path, _plugin):
        with open(path, encoding='utf-8') as script:
            calls[:] = re.findall(r'callDBus\("([^"]*)", "([^"]*)", "([^"]*)", "([^"]*)"', script.read())
        return 0

    def run(_self):
        for name, path, interface, member in calls:
            if first is not None:
                subprocess.run(['gdbus', 'call', '--session', '--dest', name, '--object-path', path,
                                '--method', interface + '.' + member, "'" + str(first) + "'"],
                               check=False, capture_output=True)
            mock.connection.call_blocking(name, path, interface, member, 's', [answer])

    mock.AddMethods(MAIN_IFACE, [
        ('loadScript', 'ss', 'i', load_script),
        ('unloadScript', 's', 'b', lambda _self, _plugin: True),
    ])
    mock.AddObject('/0', SCRIPT_IFACE, {}, [('run', '', '', run)])
