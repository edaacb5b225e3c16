import './app.css';

import { offerOfflineDemo } from './offline_demo';
import { startPage } from './start';

offerOfflineDemo();
const container = document.getElementById('root');
if (container) void startPage(container);
