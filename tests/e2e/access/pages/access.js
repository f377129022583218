// Shared by every test page: report a result to the test, then go on to the next page of the plan
// (plan.js, written by the test with the plain-http port it chose).
const reportTo = 'https://pos.quorvane.test:8443/report';

function report(name, value) {
  // no-cors: the plain-http page reports across origins, and only the request itself matters.
  return fetch(reportTo + '?name=' + encodeURIComponent(name) + '&value=' + encodeURIComponent(JSON.stringify(value)),
               { mode: 'no-cors', cache: 'no-store' });
}

function outcome(promise) {
  return promise.then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
}

function caseName() {
  return new URLSearchParams(location.search).get('case') || 'login';
}

function goOn() {
  const plan = window.accessPlan || [];
  const at = plan.findIndex((step) => step.case === caseName());
  if (at >= 0 && at + 1 < plan.length) {
    location.href = plan[at + 1].url;
  } else {
    report('done', true);
  }
}
