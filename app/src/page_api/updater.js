// The update client's member of the global page API.
if (typeof api === 'object' && api !== null) {
  api.updater = freeze({
    check: () => invoke('plugin:updater|check', {}),
    hold: (reason, seconds) => invoke('plugin:updater|hold', { reason, seconds }),
    release: () => invoke('plugin:updater|release', {}),
    status: () => invoke('plugin:updater|status', {}),
    installNow: () => invoke('plugin:updater|install_now', {}),
  });
}
