// The update client's member of the global page API.
if (typeof api === 'object' && api !== null) {
  api.updater = freeze({
    check: () => invoke('plugin:updater|check', {}),
  });
}
