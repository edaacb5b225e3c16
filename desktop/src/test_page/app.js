// Stand-in for the interface until it is built into the program: asks the
// program what it runs on, through the bridge, and shows the answer.
const status = document.getElementById('status');
const bridge = window.__QOR__;
if (!bridge) {
  status.textContent = 'The bridge to the program is missing.';
  document.body.dataset.ready = 'error';
} else {
  bridge.invoke('platform_info').then(
    (info) => {
      status.textContent = `Running on ${info.os}, version ${info.version}, window ${info.windowLabel}`;
      document.body.dataset.ready = '1';
    },
    (error) => {
      status.textContent = `Could not start: ${typeof error === 'string' ? error : JSON.stringify(error)}`;
      document.body.dataset.ready = 'error';
    },
  );
}
