// The Settings card of system notifications: a choice kept in this browser, not on the engine.
import { useRef, useState } from 'preact/hooks';

import { Banner } from '../components/Banner';
import { Panel } from '../components/Panel';
import { SwitchRow } from '../components/Switch';
import { askPermission, notificationsOn, storeNotifications } from '../live/notify';
import { useAlive } from '../refresh';

export function NotificationsCard() {
  const alive = useAlive();
  const [on, setOn] = useState(notificationsOn);
  const [blocked, setBlocked] = useState(false);
  const asking = useRef(false);

  const toggle = async () => {
    // A click while the browser asks would be overtaken by its answer.
    if (asking.current) return;
    setBlocked(false);
    if (on) {
      storeNotifications(false);
      setOn(false);
      return;
    }
    // On while the browser asks; its answer decides, even if the screen has closed meanwhile.
    setOn(true);
    asking.current = true;
    const granted = await askPermission();
    asking.current = false;
    storeNotifications(granted);
    if (!alive()) return;
    setOn(granted);
    setBlocked(!granted);
  };

  return (
    <Panel title="Notifications">
      <SwitchRow
        label="Desktop Notifications"
        hint="Announce new signals and engine warnings as they arrive"
        checked={on}
        onChange={() => void toggle()}
      />
      {blocked && <Banner kind="error" text="Notifications are blocked by the browser" />}
    </Panel>
  );
}
