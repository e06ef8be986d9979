#!/usr/bin/python3
# Drives the test page in one headless chromium: waits for the page's
# results and talks to the test over stdin and stdout. The test writes
# "triggered" after each event it raises on the server; the driver answers
# "advised" and "timedout" when the page is ready for the next trigger, and
# ends with "result " and the page's results as JSON.
import json
import sys
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

BROWSER = '/usr/lib/chromium/chromium-headless-shell'
# Generous for the page's own steps on a busy machine; events must arrive
# within EVENT_LIMIT after the trigger.
STEP_LIMIT = 30
EVENT_LIMIT = 2.0


def say(line):
    sys.stdout.write(line + '\n')
    sys.stdout.flush()


def results(driver):
    return driver.execute_script(
        'var r = {}; document.querySelectorAll("#results > div").forEach(function (e) {'
        ' r[e.id] = e.textContent; }); return r;')


class PageFailed(Exception):
    pass


def wait_for(driver, element_id, limit):
    # A failed poll or Advise ends the wait at once.
    def ready(d):
        if d.find_elements('id', element_id):
            return True
        if d.find_elements('id', 'pollerror'):
            raise PageFailed('waiting for %s: %s' % (element_id, d_text(d, 'pollerror')))
        return False
    WebDriverWait(driver, limit, poll_frequency=0.02).until(ready)
    return d_text(driver, element_id)


def d_text(driver, element_id):
    return driver.find_element('id', element_id).get_attribute('textContent')


def main():
    url = sys.argv[1]
    options = webdriver.ChromeOptions()
    options.binary_location = BROWSER
    for a in ('--headless', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
              '--no-proxy-server', '--disable-extensions'):
        options.add_argument(a)
    driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
    out = {}
    try:
        driver.get(url)
        for element_id in ('name', 'session', 'add', 'divide', 'colour', 'error', 'secret', 'advised'):
            wait_for(driver, element_id, STEP_LIMIT)
        # Two events: the first while a poll waits, the second after a poll
        # has timed out since the first.
        for n in (1, 2):
            say('advised' if n == 1 else 'timedout')
            if sys.stdin.readline().strip() != 'triggered':
                raise RuntimeError('the test did not trigger')
            start = time.monotonic()
            try:
                wait_for(driver, 'event-%d' % n, STEP_LIMIT)
            except TimeoutException:
                out['event-%d-seconds' % n] = 'none'
                break
            out['event-%d-seconds' % n] = round(time.monotonic() - start, 3)
            if n == 1:
                seen = d_text(driver, 'timeouts') if driver.find_elements('id', 'timeouts') else '0'
                WebDriverWait(driver, STEP_LIMIT, poll_frequency=0.02).until(
                    lambda d: d.find_elements('id', 'timeouts') and d_text(d, 'timeouts') != seen)
    except Exception as e:  # reported to the test with what the page shows
        out['driver-error'] = '%s: %s' % (type(e).__name__, e)
    finally:
        try:
            out.update(results(driver))
        finally:
            driver.quit()
    say('result ' + json.dumps(out, sort_keys=True))


if __name__ == '__main__':
    main()
